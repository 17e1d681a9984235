#pragma once
// Where a decoded picture is converted to: rows of packed 32-bit pixels, such as a window's own.

#include <cstdint>

namespace orvane::stream::presenter {

// The byte order of a pixel in memory; the fourth byte is unused.
enum class PackedOrder : std::uint8_t { Bgrx, Rgbx };

// width x height pixels from `pixels`, `pitch` bytes a row.
struct PackedTarget {
  std::uint8_t* pixels = nullptr;
  std::uint32_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PackedOrder order = PackedOrder::Bgrx;
};

}  // namespace orvane::stream::presenter
