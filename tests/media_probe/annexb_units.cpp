/*
 * One pass over the start codes cuts the stream at delimiters, and key-picture types in between
 * mark the open unit. The returned spans view the caller's buffer, so it must outlive them. Bytes
 * before the first delimiter land in no unit.
 */
#include "annexb_units.h"

namespace orvane::media_probe {
namespace {

constexpr int kH264Delimiter = 9;
constexpr int kH264Idr = 5;
constexpr int kHevcDelimiter = 35;
constexpr int kHevcFirstIrap = 16;
constexpr int kHevcLastIrap = 21;

int nal_type(Codec codec, std::uint8_t header) {
  // H.264 keeps the type in the low five bits, so 0x65 gives 5; HEVC keeps it in the six bits
  // above the lowest, so 0x26 gives 19.
  return codec == Codec::H264 ? header & 0x1F : (header >> 1) & 0x3F;
}

}  // namespace

std::vector<Unit> access_units(std::span<const std::uint8_t> stream, Codec codec) {
  std::vector<Unit> units;
  std::size_t unit_start = 0;
  bool open = false;
  bool key = false;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    // A four-byte start code belongs to the unit it opens.
    const std::size_t code_start = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    const int type = nal_type(codec, stream[i + 3]);
    const bool delimiter = type == (codec == Codec::H264 ? kH264Delimiter : kHevcDelimiter);
    if (delimiter) {
      if (open) units.push_back({stream.subspan(unit_start, code_start - unit_start), key});
      unit_start = code_start;
      open = true;
      key = false;
    } else if (codec == Codec::H264 ? type == kH264Idr : (type >= kHevcFirstIrap && type <= kHevcLastIrap)) {
      key = true;
    }
    i += 2;
  }
  if (open) units.push_back({stream.subspan(unit_start), key});
  return units;
}

}  // namespace orvane::media_probe
