// Real Opus for the host's audio stream: every channel carries its own sine tone, encoded with
// libopus's multistream encoder in the layout the host advertised for the negotiated channel
// count, so a receiver can tell by frequency which channel landed where.
//
// Tones: channel i sounds at 440 + 220 * i Hz.
//
//   channel  0    1    2    3     4     5     6     7
//   Hz       440  660  880  1100  1320  1540  1760  1980
//
// Packets are constant bitrate (64 kbit/s per channel) and padded to one fixed length, as the
// audio parity needs four payloads of equal length.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

struct OpusMSEncoder;

namespace standin {

int tone_hz(int channel);

// Opus multistream layout: channel i is decoded channel mapping[i] of the streams.
struct OpusLayout {
  int channels = 2, streams = 1, coupled = 1;
  std::array<uint8_t, 8> mapping{0, 1, 2, 3, 4, 5, 6, 7};
};

// The layout a client builds from the host's advertised surround parameters for this channel
// count (the high-quality row when asked): 6 and 8 channel layouts of the normal row have
// their last entry moved to position 3 on the client side, so the host encodes with that order
// too and channel i reaches the client's channel i. Absent when nothing is advertised.
std::optional<OpusLayout> client_opus_layout(int channels, bool high_quality);

class OpusToneEncoder {
 public:
  static std::unique_ptr<OpusToneEncoder> open(const OpusLayout& layout, int duration_ms, std::string* error);
  ~OpusToneEncoder();
  OpusToneEncoder(const OpusToneEncoder&) = delete;
  OpusToneEncoder& operator=(const OpusToneEncoder&) = delete;

  // The next packet of duration_ms; absent with the reason when libopus fails.
  std::optional<Bytes> next(std::string* error);
  size_t packet_bytes() const { return packet_bytes_; }
  int samples_per_packet() const { return samples_; }

 private:
  OpusToneEncoder() = default;
  OpusLayout layout_;
  OpusMSEncoder* encoder_ = nullptr;
  int samples_ = 0;
  size_t packet_bytes_ = 0;
  uint64_t position_ = 0;  // samples per channel encoded so far
  std::vector<float> pcm_;
};

}  // namespace standin
