/*
 * Builds RTP audio in blocks of four data packets, optionally followed by two parity packets. The
 * shorter next_block() makes pattern payloads and hands them to the longer one, which encrypts
 * them, adds headers and computes parity over what was actually sent. Sequence and timestamp carry
 * over from block to block, so one packetizer serves one stream.
 */
#include "audio_packetizer.h"

#include <algorithm>

namespace standin {

const std::vector<uint8_t>& audio_parity_rows() {
  static const std::vector<uint8_t> rows = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
  return rows;
}

Bytes make_opus_packet(int duration_ms, uint16_t sequence, int bytes) {
  // TOC: configuration 29 (CELT full band, 5 ms) or 30 (10 ms), stereo, one frame.
  uint8_t config = duration_ms >= 10 ? 30 : 29;
  // For 5 ms this is (29 << 3) | 4 = 0xEC and for 10 ms 0xF4; the two low bits stay 0 for a single
  // frame.
  Bytes out{static_cast<uint8_t>((config << 3) | 0x04)};
  for (int i = 1; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>((sequence * 13u + static_cast<uint32_t>(i) * 5u) & 0xFF));
  return out;
}

// Clearing the two low bits starts the stream on a block boundary: a first sequence of 7 becomes
// 4.
AudioPacketizer::AudioPacketizer(const AudioParams& params)
    : params_(params),
      sequence_(static_cast<uint16_t>(params.first_sequence & ~3u)),
      timestamp_(params.first_timestamp),
      code_(*ReedSolomon::with_rows(4, 2, audio_parity_rows())) {}

std::vector<AudioPacket> AudioPacketizer::next_block(bool fec) {
  std::array<Bytes, 4> opus;
  for (int i = 0; i < 4; ++i)
    opus[static_cast<size_t>(i)] =
        make_opus_packet(params_.duration_ms, static_cast<uint16_t>(sequence_ + i), params_.opus_bytes);
  return next_block(fec, opus);
}

std::vector<AudioPacket> AudioPacketizer::next_block(bool fec, const std::array<Bytes, 4>& opus_packets) {
  std::vector<AudioPacket> out;
  const uint16_t base = sequence_;
  const uint32_t base_ts = timestamp_;
  std::vector<Bytes> payloads;
  for (int i = 0; i < 4; ++i) {
    uint16_t seq = static_cast<uint16_t>(base + i);
    const Bytes& opus = opus_packets[static_cast<size_t>(i)];
    Bytes payload = opus;
    if (params_.encrypt) {
      // The IV is key_id plus the sequence, big-endian, then twelve zeros. With key_id 1 and
      // sequence 4 it begins 00 00 00 05.
      uint8_t iv[16] = {0};
      uint32_t v = params_.key_id + seq;
      for (int k = 0; k < 4; ++k) iv[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
      payload = *cbc_encrypt_padded(params_.key, iv, opus.data(), opus.size());
    }
    AudioPacket p;
    p.bytes = {0x80, 97};
    put_u16be(p.bytes, seq);
    put_u32be(p.bytes, timestamp_);
    put_u32be(p.bytes, params_.ssrc);
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    p.sequence = seq;
    p.timestamp = timestamp_;
    p.index = i;
    payloads.push_back(std::move(payload));
    out.push_back(std::move(p));
    // Timestamps count milliseconds, not samples: 5 ms packets go 0, 5, 10, 15.
    timestamp_ += static_cast<uint32_t>(params_.duration_ms);
  }
  if (fec) {
    // Payloads of unequal length would break the receiver's repair anyway; padding them here
    // only keeps the parity from reading past the shorter ones.
    size_t shard = 0;
    for (const Bytes& b : payloads) shard = std::max(shard, b.size());
    std::vector<const uint8_t*> ptrs;
    for (Bytes& b : payloads) {
      // Only the copies kept for the parity grow; the data packets are already built.
      b.resize(shard, 0);
      ptrs.push_back(b.data());
    }
    std::vector<Bytes> parity = code_.encode(ptrs, shard);
    for (int k = 0; k < 2; ++k) {
      AudioPacket p;
      p.bytes = {0x80, 127};
      // Parity reuses the block's first two sequence numbers: for base 8 the data are 8 to 11 and
      // the parity 8 and 9. Only the payload type tells them apart.
      put_u16be(p.bytes, static_cast<uint16_t>(base + k));
      put_u32be(p.bytes, base_ts);
      put_u32be(p.bytes, params_.ssrc);
      // These fields take 12 bytes after the 12-byte RTP header, so the parity shard starts at
      // offset 24.
      p.bytes.push_back(static_cast<uint8_t>(k));
      p.bytes.push_back(97);
      put_u16be(p.bytes, base);
      put_u32be(p.bytes, base_ts);
      put_u32be(p.bytes, params_.ssrc);
      p.bytes.insert(p.bytes.end(), parity[k].begin(), parity[k].end());
      p.sequence = static_cast<uint16_t>(base + k);
      p.timestamp = base_ts;
      p.parity = true;
      p.index = k;
      out.push_back(std::move(p));
    }
  }
  // Advances by four with or without parity, so blocks stay aligned, also when 65532 wraps to 0.
  sequence_ = static_cast<uint16_t>(base + 4);
  return out;
}

}  // namespace standin
