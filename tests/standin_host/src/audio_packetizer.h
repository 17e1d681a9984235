// RTP audio as the host sends it: Opus data packets (payload type 97) in blocks of four, each
// block followed by two parity packets (payload type 127) when the host does audio FEC.
//
// Parity uses fixed rows (0x77 0x40 0x38 0x0E and 0xC7 0xA7 0x0D 0x6C) over the four data
// payloads (the bytes after the 12-byte RTP header, ciphertext when audio is encrypted). A parity
// packet is the RTP header, then shard index, protected payload type, base sequence, base
// timestamp and SSRC (big-endian), then the parity shard.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "reed_solomon.h"

namespace standin {

struct AudioParams {
  int duration_ms = 5;
  int opus_bytes = 60;
  bool fec = true;
  bool encrypt = false;
  Key16 key{};
  uint32_t key_id = 0;          // the first four bytes of the input IV, big-endian
  uint16_t first_sequence = 0;  // rounded down to a multiple of four
  uint32_t first_timestamp = 0;
  uint32_t ssrc = 0x4F524155u;
};

struct AudioPacket {
  Bytes bytes;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;  // a parity packet carries its block's first timestamp
  bool parity = false;
  int index = 0;  // 0..3 within the block for data, 0..1 for parity
};

// A small Opus packet: a CELT-only full-band stereo TOC byte for the duration, then pattern bytes.
Bytes make_opus_packet(int duration_ms, uint16_t sequence, int bytes);

const std::vector<uint8_t>& audio_parity_rows();

class AudioPacketizer {
 public:
  explicit AudioPacketizer(const AudioParams& params);
  std::vector<AudioPacket> next_block() { return next_block(params_.fec); }
  // One block with or without its parity, whatever the parameters say: a host may turn audio
  // FEC off in the middle of a stream.
  std::vector<AudioPacket> next_block(bool fec);
  // A block of four given Opus packets, all of one length (the parity covers equal payloads).
  std::vector<AudioPacket> next_block(bool fec, const std::array<Bytes, 4>& opus);

 private:
  AudioParams params_;
  uint16_t sequence_;
  uint32_t timestamp_ = 0;
  ReedSolomon code_;
};

}  // namespace standin
