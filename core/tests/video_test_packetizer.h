// A packetizer that cuts frames into RTP video datagrams with Reed-Solomon parity as a host
// does, for the video path's tests and benchmarks.
#pragma once

#include "audio_fec.h"

#include <core/reed_solomon.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// These four helpers append to the buffer byte by byte, so the result does not depend on the
// machine's byte order. The 16-bit ones keep the low 16 bits of `v` and drop the rest.
inline void put_le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Annex B NAL unit: 4-byte start code, header bytes, then `body` bytes that are never 0 (so no
// start code hides in them).
inline Bytes nal(std::initializer_list<uint8_t> head, int body = 0, uint32_t seed = 0) {
    Bytes out{0, 0, 0, 1};
    out.insert(out.end(), head);
    // The remainder is 0 to 254, so the added 1 gives 1 to 255. Seed 1 starts 32, 39, 46. The
    // pattern repeats after 255 bytes, and seeds that differ by 255 give the same body.
    for (int i = 0; i < body; ++i) out.push_back(static_cast<uint8_t>(1 + (seed * 31u + i * 7u) % 255u));
    return out;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// H.264 pictures: a key frame with parameter sets and an IDR slice, or one predicted slice.
inline Bytes h264_key_frame(int sliceBytes, uint32_t seed = 0) {
    // `sliceBytes` counts the slice body alone: start codes and header bytes add 22, so 2500 gives
    // a picture of 2522 bytes.
    return concat({nal({0x67, 0x42, 0x00, 0x1f}), nal({0x68, 0xce, 0x3c, 0x80}), nal({0x65, 0x88}, sliceBytes, seed)});
}
inline Bytes h264_predicted_frame(int sliceBytes, uint32_t seed = 0) {
    return nal({0x41, 0x9a}, sliceBytes, seed);
}

// One datagram with its place in the frame. `shard` counts through the block's data packets first
// and then its parity, so parity begins at `dataShards`.
struct TestPacket {
    Bytes bytes;  // network byte order, as on the wire
    uint16_t sequence = 0;
    int block = 0;
    int shard = 0;
    int dataShards = 0;
    bool parity = false;
};

// `maxPacketBytes` covers the 16-byte video header and the payload but not the RTP header. Without
// `multiFec`, `maxBlockData` has no effect and the block byte stays 0.
struct PacketizerParams {
    int maxPacketBytes = 1024;
    int fecPercent = 20;
    int maxBlockData = 0;  // data packets per block; 0 keeps a frame in one block
    bool multiFec = true;  // block numbers in the header (hosts newer than 7.1.430)
    bool rtpExtension = false;
    int frameHeaderLength = 8;  // 8-byte header, byte 0 = 1
    uint16_t hostLatency = 25;
    uint16_t firstSequence = 0;
    uint32_t ssrc = 0x11223344;
    int fps = 60;
};

// The sequence number and stream index carry over from one frame to the next, so frames must be
// made in sending order. A copy continues the same numbering on its own.
class TestPacketizer {
public:
    explicit TestPacketizer(PacketizerParams p) : p_(p), sequence_(p.firstSequence) {}

    int header_length() const { return p_.rtpExtension ? 16 : 12; }
    int shard_size() const { return p_.maxPacketBytes + 16; }
    int payload_per_packet() const { return p_.maxPacketBytes - 16; }
    uint16_t next_sequence() const { return sequence_; }
    uint32_t timestamp_of(uint32_t frame) const {
        // The RTP video clock runs at 90 kHz: at 60 fps, frame 3 gets 4500. The 64-bit product
        // matters because a 32-bit one would overflow from frame 47722. `fps` must not be 0.
        return static_cast<uint32_t>(static_cast<uint64_t>(frame) * 90000u / static_cast<uint64_t>(p_.fps));
    }

    // frameType 2 key frame, 1 predicted; the frame header says so on hosts that read it.
    std::vector<TestPacket> frame(uint32_t frameIndex, const Bytes& picture, uint8_t frameType,
                                  uint8_t extraFlags = 0) {
        const int per = payload_per_packet();
        const int total = p_.frameHeaderLength + static_cast<int>(picture.size());
        // The frame header shares the payload with the picture. A 2522-byte picture makes 2530
        // bytes, which at 1008 per packet takes 3 packets with 514 bytes in the last. An empty
        // payload still gets one packet.
        const int packets = std::max(1, (total + per - 1) / per);
        const int lastLength = total - (packets - 1) * per;
        Bytes payload;
        if (p_.frameHeaderLength > 0) {
            payload.push_back(1);
            put_le16(payload, p_.hostLatency);
            payload.push_back(frameType);
            put_le16(payload, static_cast<uint32_t>(lastLength));
            // The fields above fill 6 bytes; zeros pad the header to its full length.
            payload.resize(static_cast<size_t>(p_.frameHeaderLength), 0);
        }
        payload.insert(payload.end(), picture.begin(), picture.end());

        int blocks = 1;
        if (p_.multiFec && p_.maxBlockData > 0) {
            // The block byte has two bits for the block number and two for the last block's
            // number, so 4 blocks is the limit. Beyond it, blocks grow larger than `maxBlockData`.
            blocks = std::min(4, (packets + p_.maxBlockData - 1) / p_.maxBlockData);
        }
        const int perBlock = (packets + blocks - 1) / blocks;
        // Rounding up the block size can leave fewer blocks than planned: 5 packets in 4 blocks
        // give 2 per block, which fills only 3 (2, 2, 1). Without this step the header would
        // announce an empty block.
        blocks = (packets + perBlock - 1) / perBlock;

        const int h = header_length();
        const uint32_t timestamp = timestamp_of(frameIndex);
        std::vector<TestPacket> out;
        int nextData = 0;
        for (int b = 0; b < blocks; ++b) {
            const int data = std::min(perBlock, packets - nextData);
            // Rounded up, so any nonzero percentage gives even a small block a parity packet: 3
            // data packets at 20% get 1.
            const int parity = (data * p_.fecPercent + 99) / 100;
            const uint16_t base = sequence_;
            const uint8_t blockByte = p_.multiFec ? static_cast<uint8_t>(((blocks - 1) << 6) | (b << 4)) : 0;
            // Data count from bit 22, shard number from bit 12 and percentage from bit 4. With 3
            // data packets at 20%, shard 0 gives 0x00C00140 and shard 3, the first parity one,
            // 0x00C03140.
            auto fecInfo = [&](int shard) {
                return (static_cast<uint32_t>(data) << 22) | (static_cast<uint32_t>(shard) << 12) |
                       (static_cast<uint32_t>(p_.fecPercent) << 4);
            };
            std::vector<Bytes> shards;
            for (int i = 0; i < data; ++i, ++nextData) {
                Bytes d;
                write_rtp(d, static_cast<uint16_t>(base + i), timestamp);
                // The index has 24 bits and sits above a zero byte. It advances for data packets
                // only, whereas sequence numbers also count parity.
                put_le32(d, (streamIndex_++ & 0xFFFFFFu) << 8);
                put_le32(d, frameIndex);
                uint8_t flags = 0x01;
                // The first and last marks are per block, not per frame; a block of one packet
                // carries both, giving 0x07.
                if (i == 0) flags |= 0x04;
                if (i == data - 1) flags |= 0x02;
                d.push_back(flags);
                d.push_back(extraFlags);
                d.push_back(0x10);
                d.push_back(blockByte);
                put_le32(d, fecInfo(i));
                const size_t from = static_cast<size_t>(nextData) * static_cast<size_t>(per);
                const size_t take = std::min(static_cast<size_t>(per), payload.size() - std::min(payload.size(), from));
                d.insert(d.end(), payload.begin() + static_cast<long>(from),
                         payload.begin() + static_cast<long>(from + take));
                // Data packets all have the same length, so the real end of the picture is known
                // only from `lastLength` in the frame header.
                d.resize(static_cast<size_t>(h + p_.maxPacketBytes), 0);
                shards.push_back(d);
                out.push_back(TestPacket{d, static_cast<uint16_t>(base + i), b, i, data, false});
            }
            if (parity > 0) {
                CORE_RS_CODEC* codec = core_rs_create(data, parity);
                std::vector<Bytes> all = shards;
                // Parity is computed over equal shards that include the RTP header. Without the
                // extension a data packet has 1036 bytes and a shard 1040, so 4 zeros are added
                // for the encoder only; the parity packets go out at 1040.
                for (Bytes& s : all) s.resize(static_cast<size_t>(shard_size()), 0);
                all.resize(static_cast<size_t>(data + parity), Bytes(static_cast<size_t>(shard_size()), 0));
                // Pointers are gathered only once the parity buffers exist, since the encoder
                // writes its results through the entries after the data.
                std::vector<uint8_t*> pointers;
                for (Bytes& s : all) pointers.push_back(s.data());
                core_rs_encode(codec, pointers.data(), data + parity, shard_size());
                core_rs_release(codec);
                for (int k = 0; k < parity; ++k) {
                    Bytes q = all[static_cast<size_t>(data + k)];
                    Bytes head;
                    write_rtp(head, static_cast<uint16_t>(base + data + k), timestamp);
                    // The RTP header, frame index, block byte and FEC word are written over the
                    // computed parity, so a receiver can place the packet. Those positions
                    // therefore cannot restore a lost packet's fields; the rest, including the
                    // flags, still can.
                    std::copy(head.begin(), head.begin() + 12, q.begin());
                    Bytes f;
                    put_le32(f, frameIndex);
                    std::copy(f.begin(), f.end(), q.begin() + h + 4);
                    q[static_cast<size_t>(h + 11)] = blockByte;
                    Bytes fi;
                    put_le32(fi, fecInfo(data + k));
                    std::copy(fi.begin(), fi.end(), q.begin() + h + 12);
                    out.push_back(TestPacket{q, static_cast<uint16_t>(base + data + k), b, data + k, data, true});
                }
            }
            // The next block follows this one's parity: 3 data and 1 parity packet from 0 make it
            // start at 4. The cast wraps 65535 to 0.
            sequence_ = static_cast<uint16_t>(base + data + parity);
        }
        return out;
    }

private:
    void write_rtp(Bytes& b, uint16_t seq, uint32_t timestamp) const {
        b.push_back(p_.rtpExtension ? 0x90 : 0x80);
        b.push_back(0x60);
        put_be16(b, seq);
        put_be32(b, timestamp);
        put_be32(b, p_.ssrc);
        // Keeps the length written here equal to `header_length()`, which the offsets into parity
        // packets rely on.
        if (p_.rtpExtension) b.insert(b.end(), 4, 0);
    }

    PacketizerParams p_;
    uint16_t sequence_;
    uint32_t streamIndex_ = 0;
};

// An encrypted video datagram: 12-byte IV (from a counter), plain frame index, GCM tag,
// ciphertext.
inline Bytes seal_video_datagram(const uint8_t key[16], uint64_t counter, uint32_t frameIndex, const Bytes& plain) {
    Bytes iv(12, 0);
    // Little-endian counter in the first 8 bytes, the last 4 left zero. GCM needs a new counter
    // for each datagram under one key.
    for (int i = 0; i < 8; ++i) iv[static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
    Bytes out = iv;
    // The frame index is not passed to the cipher as additional data, so the tag does not cover
    // it. Ciphertext starts at byte 32, after IV, index and tag.
    put_le32(out, frameIndex);
    Bytes cipher(plain.size());
    uint8_t tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv.data());
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + n, &n);
    // The tag can be read only after the final call has completed the encryption.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), tag, tag + 16);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}
