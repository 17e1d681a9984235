#pragma once
// Colour conversion and scaling of a decoded picture into packed 32-bit pixels in one pass,
// straight into the pixels of a window whose renderer draws in software: our own AVX-512 or AVX2
// rows for a picture at its own size or at half of it, libswscale (SIMD) for every other shape.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "stream/frame_slot/decoded_frame.h"
#include "stream/presenter/packed_rows.h"
#include "stream/presenter/packed_target.h"

struct SwsContext;

namespace orvane::stream::presenter {

class PackedConverter {
 public:
  // Which conversion takes the shapes that our own rows can: `Own` where the processor has AVX2,
  // with the AVX-512 kernel where it has that.
  enum class Rows : std::uint8_t { Own, Swscale };
  explicit PackedConverter(Rows rows = Rows::Own);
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
  std::optional<RowKernel> row_kernel_;
  SwsContext* context_ = nullptr;
  Shape shape_;
  // Rows that libswscale writes into when the target's width would let it write past the target.
  std::uint8_t* spare_rows_ = nullptr;
  std::size_t spare_bytes_ = 0;
};

}  // namespace orvane::stream::presenter
