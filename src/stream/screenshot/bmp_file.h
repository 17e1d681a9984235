#pragma once
// The bitmap as a BMP file, the form the clipboard offers it in.

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::stream::screenshot {

// A BMP file of the bitmap made by build_dib: "BM", the file size and the pixels' offset.
std::vector<std::uint8_t> bmp_file(std::span<const std::uint8_t> dib);

}  // namespace orvane::stream::screenshot
