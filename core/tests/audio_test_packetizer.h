// A small host-side RTP audio packetizer for the audio tests: Opus-like data packets of payload
// type 97 in blocks of four, each block followed by two parity packets of payload type 127 whose
// shards are computed here with the host's fixed parity rows over GF(2^8) (x^8+x^4+x^3+x^2+1),
// and AES-128-CBC encryption of the payloads with the host's IV form.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace audio_test {

using Bytes = std::vector<uint8_t>;

inline uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) product ^= a;
        const bool carry = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (carry) a ^= 0x1D;
        b >>= 1;
    }
    return product;
}

inline void put_be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_be32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// AES-128-CBC with PKCS#7 padding; the IV is the key id plus the sequence number, big-endian,
// then twelve zero bytes.
inline Bytes seal_audio_payload(const uint8_t key[16], uint32_t keyId, uint16_t sequence, const Bytes& plain) {
    uint8_t iv[16] = {};
    const uint32_t v = keyId + sequence;
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    Bytes out(plain.size() + 16);
    int n = 0, f = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + f));
    return out;
}

struct AudioPacketizerParams {
    int durationMs = 5;
    int opusBytes = 40;
    bool encrypt = false;
    uint8_t key[16] = {};
    uint32_t keyId = 0;
    uint16_t firstSequence = 0;  // rounded down to a multiple of four
    uint32_t firstTimestamp = 1000;
    uint32_t ssrc = 0x5A5A0102;
};

struct TestAudioPacket {
    Bytes bytes;       // the datagram, network byte order
    Bytes opus;        // the plain Opus packet a data packet carries
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool parity = false;
    int index = 0;     // 0..3 within the block for data, 0..1 for parity
};

// Opus stand-in bytes that tell their sequence number.
inline Bytes opus_for(uint16_t sequence, int bytes) {
    Bytes out;
    out.push_back(0xEC);
    out.push_back(static_cast<uint8_t>(sequence >> 8));
    out.push_back(static_cast<uint8_t>(sequence));
    for (int i = 3; i < bytes; ++i) out.push_back(static_cast<uint8_t>(sequence * 7 + i * 31));
    return out;
}

class TestAudioPacketizer {
public:
    explicit TestAudioPacketizer(const AudioPacketizerParams& params)
        : p_(params), sequence_(static_cast<uint16_t>(params.firstSequence & ~3u)), timestamp_(params.firstTimestamp) {}

    // Four data packets, then (with `parity`) the two parity packets.
    std::vector<TestAudioPacket> block(bool parity = true) {
        static const uint8_t rows[2][4] = {{0x77, 0x40, 0x38, 0x0E}, {0xC7, 0xA7, 0x0D, 0x6C}};
        std::vector<TestAudioPacket> out;
        const uint16_t base = sequence_;
        const uint32_t baseTimestamp = timestamp_;
        std::vector<Bytes> payloads;
        for (int i = 0; i < 4; ++i) {
            TestAudioPacket packet;
            packet.sequence = static_cast<uint16_t>(base + i);
            packet.timestamp = timestamp_;
            packet.index = i;
            packet.opus = opus_for(packet.sequence, p_.opusBytes);
            Bytes payload = p_.encrypt ? seal_audio_payload(p_.key, p_.keyId, packet.sequence, packet.opus) : packet.opus;
            packet.bytes = {0x80, 97};
            put_be16(packet.bytes, packet.sequence);
            put_be32(packet.bytes, packet.timestamp);
            put_be32(packet.bytes, p_.ssrc);
            packet.bytes.insert(packet.bytes.end(), payload.begin(), payload.end());
            payloads.push_back(payload);
            out.push_back(packet);
            timestamp_ += static_cast<uint32_t>(p_.durationMs);
        }
        if (parity) {
            for (int k = 0; k < 2; ++k) {
                Bytes shard(payloads[0].size(), 0);
                for (int j = 0; j < 4; ++j)
                    for (size_t x = 0; x < shard.size(); ++x) shard[x] ^= gf_mul(rows[k][j], payloads[j][x]);
                TestAudioPacket packet;
                packet.parity = true;
                packet.index = k;
                packet.sequence = static_cast<uint16_t>(base + k);
                packet.bytes = {0x80, 127};
                put_be16(packet.bytes, packet.sequence);
                put_be32(packet.bytes, baseTimestamp);
                put_be32(packet.bytes, p_.ssrc);
                packet.bytes.push_back(static_cast<uint8_t>(k));
                packet.bytes.push_back(97);
                put_be16(packet.bytes, base);
                put_be32(packet.bytes, baseTimestamp);
                put_be32(packet.bytes, p_.ssrc);
                packet.bytes.insert(packet.bytes.end(), shard.begin(), shard.end());
                out.push_back(packet);
            }
        }
        sequence_ = static_cast<uint16_t>(base + 4);
        return out;
    }

    const AudioPacketizerParams& params() const { return p_; }

private:
    AudioPacketizerParams p_;
    uint16_t sequence_;
    uint32_t timestamp_;
};

// A packet as the receive thread hands it to the FEC queue: sequence, timestamp and SSRC in host
// order.
inline Bytes to_host_order(const Bytes& datagram) {
    Bytes b = datagram;
    if (b.size() < 12) return b;
    const uint16_t sequence = static_cast<uint16_t>((b[2] << 8) | b[3]);
    const uint32_t timestamp = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
    const uint32_t ssrc = (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11];
    __builtin_memcpy(b.data() + 2, &sequence, 2);
    __builtin_memcpy(b.data() + 4, &timestamp, 4);
    __builtin_memcpy(b.data() + 8, &ssrc, 4);
    return b;
}

}  // namespace audio_test
