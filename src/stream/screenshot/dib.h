#pragma once
// The screenshot as a device-independent bitmap: a 40-byte header and 24-bit rows stored bottom
// row first, each padded to a multiple of 4 bytes. This is the layout other programs expect when
// they paste an "image/bmp" without its file header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::stream::screenshot {

inline constexpr std::size_t kDibHeaderSize = 40;
inline constexpr std::size_t kBytesPerSourcePixel = 4;
inline constexpr std::size_t kBytesPerDibPixel = 3;

// Header field offsets, little-endian.
namespace dib_offsets {
inline constexpr std::size_t kSize = 0;
inline constexpr std::size_t kWidth = 4;
inline constexpr std::size_t kHeight = 8;
inline constexpr std::size_t kPlanes = 12;
inline constexpr std::size_t kBitCount = 14;
inline constexpr std::size_t kCompression = 16;
inline constexpr std::size_t kSizeImage = 20;
}  // namespace dib_offsets

// The bitmap of a 32-bit source whose first three bytes per pixel are B, G, R (the fourth is
// dropped). None when a side is 0, the stride is shorter than a row of pixels, the buffer is
// shorter than height × stride, or the sizes do not fit the header's fields. All sizes are
// checked in 64-bit arithmetic before anything is allocated.
std::optional<std::vector<std::uint8_t>> build_dib(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                                   std::span<const std::uint8_t> pixels);

}  // namespace orvane::stream::screenshot
