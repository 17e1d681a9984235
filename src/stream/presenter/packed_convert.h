#pragma once
// Colour conversion and scaling of a decoded picture into packed 32-bit pixels in one pass of
// libswscale (SIMD), straight into the pixels of a window whose renderer draws in software.

#include <cstdint>
#include <string>

#include "base/expected.h"
#include "stream/frame_slot/decoded_frame.h"

struct SwsContext;

namespace orvane::stream::presenter {

// The byte order of a pixel in memory; the fourth byte is unused.
enum class PackedOrder : std::uint8_t { Bgrx, Rgbx };

// Where a converted picture goes: width x height pixels from `pixels`, `pitch` bytes a row.
struct PackedTarget {
  std::uint8_t* pixels = nullptr;
  std::uint32_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PackedOrder order = PackedOrder::Bgrx;
};

class PackedConverter {
 public:
  PackedConverter() = default;
  ~PackedConverter();
  PackedConverter(const PackedConverter&) = delete;
  PackedConverter& operator=(const PackedConverter&) = delete;

  // Converts `frame` to fill `target`, nothing around it touched. The picture's colour matrix and
  // range are honoured; an unmarked matrix is taken as BT.601, the stream host's. One thread at a
  // time.
  base::Expected<void, std::string> convert(const DecodedFrame& frame, const PackedTarget& target);

 private:
  struct Shape {
    int source_width = 0, source_height = 0, source_format = -1;
    int width = 0, height = 0, format = -1;
    int colorspace = -1, full_range = -1;
    bool operator==(const Shape&) const = default;
  };
  SwsContext* context_ = nullptr;
  Shape shape_;
};

}  // namespace orvane::stream::presenter
