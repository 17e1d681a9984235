#pragma once
// The rectangle of the output that the picture covers.

#include <cstdint>

namespace orvane::stream::presenter {

struct PictureRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace orvane::stream::presenter
