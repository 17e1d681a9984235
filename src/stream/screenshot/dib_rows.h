#pragma once
// The stored rows of the bitmap.

#include <cstdint>

namespace orvane::stream::screenshot {

// Bytes of one stored row of the given width: 3 per pixel, padded up to a multiple of 4.
std::uint64_t dib_row_size(std::uint32_t width);

}  // namespace orvane::stream::screenshot
