#pragma once
// Splits an Annex-B elementary stream into access units at its access unit delimiters, and tells
// key frames by their NAL unit types.

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::media_probe {

enum class Codec { H264, Hevc };

struct Unit {
  std::span<const std::uint8_t> bytes;
  bool key = false;
};

// The stream must carry a delimiter before every access unit (ffmpeg's "aud=insert").
std::vector<Unit> access_units(std::span<const std::uint8_t> stream, Codec codec);

}  // namespace orvane::media_probe
