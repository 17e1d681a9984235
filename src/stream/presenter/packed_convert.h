#pragma once
// Colour conversion and scaling of a decoded picture into packed 32-bit pixels in one pass of
// libswscale (SIMD), for a window whose renderer draws in software.

#include <cstdint>
#include <string>

#include "base/expected.h"
#include "stream/frame_slot/decoded_frame.h"
#include "stream/frame_slot/prepared_picture.h"

struct SwsContext;

namespace orvane::stream::presenter {

class PackedConverter {
 public:
  PackedConverter() = default;
  ~PackedConverter();
  PackedConverter(const PackedConverter&) = delete;
  PackedConverter& operator=(const PackedConverter&) = delete;

  // Converts `frame` to width x height pixels of `order` into `out` (its buffer reused). The
  // picture's colour matrix and range are honoured; an unmarked matrix is taken as BT.601, the
  // stream host's. One thread at a time.
  base::Expected<void, std::string> convert(const DecodedFrame& frame, PackedOrder order, std::uint32_t width,
                                            std::uint32_t height, PreparedPicture& out);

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
