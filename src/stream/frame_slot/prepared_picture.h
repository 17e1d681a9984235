#pragma once
// A decoded picture made ready for the window: colour-converted and scaled to the size it is shown
// at, as packed 32-bit pixels. Made by whoever publishes the picture (the decode thread), so that
// the thread that shows it only hands it over.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::stream {

// The byte order of a pixel in memory; the fourth byte is unused.
enum class PackedOrder : std::uint8_t { Bgrx, Rgbx };

class PreparedPicture {
 public:
  // Makes room for width x height pixels, keeping the buffer when it is large enough already; the
  // rows start on 64-byte boundaries, as SIMD converters want them.
  void reshape(std::uint32_t width, std::uint32_t height, PackedOrder order);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t pitch() const { return pitch_; }  // bytes from one row to the next
  PackedOrder order() const { return order_; }
  std::uint8_t* data() { return storage_.data() + offset_; }
  const std::uint8_t* data() const { return storage_.data() + offset_; }
  // The pixel at (x, y) as its four bytes in memory order.
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return data() + std::size_t(y) * pitch_ + std::size_t(x) * 4;
  }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t offset_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t pitch_ = 0;
  PackedOrder order_ = PackedOrder::Bgrx;
};

}  // namespace orvane::stream
