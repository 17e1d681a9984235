#pragma once
// Window pixels to convert into, for the converter's tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/presenter/packed_target.h"

namespace orvane::stream::presenter::testing {

// Window pixels to convert into: rows padded as a window's may be, and a frame of marked pixels
// around the target that a conversion must leave alone. Rows start anywhere, or each on a multiple
// of `align` bytes, as a shared-memory window's do.
class Canvas {
 public:
  static constexpr std::uint32_t kBorder = 3;
  static constexpr std::uint8_t kMark = 0x5A;

  Canvas(std::uint32_t width, std::uint32_t height, PackedOrder order, std::uint32_t align = 0)
      : width_(width),
        height_(height),
        order_(order),
        pitch_(align == 0 ? (width + 2 * kBorder) * 4 + 12 : ((width + 2 * kBorder) * 4 + align - 1) / align * align),
        bytes_(std::size_t(pitch_) * (height + 2 * kBorder) + align, kMark) {
    if (align != 0) {
      const auto first = reinterpret_cast<std::uintptr_t>(bytes_.data()) + std::size_t(kBorder) * pitch_ + kBorder * 4;
      origin_ = (align - first % align) % align;
    }
  }

  PackedTarget target() { return PackedTarget{start(), pitch_, width_, height_, order_}; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PackedOrder order() const { return order_; }
  // A pixel of the target as its four bytes in memory order.
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return bytes_.data() + origin_ + std::size_t(y + kBorder) * pitch_ + std::size_t(x + kBorder) * 4;
  }
  // How many bytes outside the target's pixels are no longer the mark.
  std::size_t touched_outside() const {
    std::size_t touched = 0;
    for (std::size_t at = 0; at < bytes_.size(); ++at) {
      const std::size_t row = (at - origin_) / pitch_;
      const std::size_t column = (at - origin_) % pitch_;
      const bool inside = at >= origin_ && row >= kBorder && row < kBorder + height_ && column >= kBorder * 4 &&
                          column < (kBorder + width_) * 4;
      if (!inside && bytes_[at] != kMark) ++touched;
    }
    return touched;
  }

 private:
  std::uint8_t* start() { return bytes_.data() + origin_ + std::size_t(kBorder) * pitch_ + kBorder * 4; }

  std::uint32_t width_, height_;
  PackedOrder order_;
  std::uint32_t pitch_;
  std::vector<std::uint8_t> bytes_;
  std::size_t origin_ = 0;
};

}  // namespace orvane::stream::presenter::testing
