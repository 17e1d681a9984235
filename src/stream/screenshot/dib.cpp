/*
 * The input is checked in full before the one allocation, which holds header and rows together.
 * That buffer starts out zeroed, so only the header fields with a value and the pixel bytes are
 * written; the remaining header fields and the row padding are already right. The rows are then
 * copied in reverse order.
 */
#include "stream/screenshot/dib.h"

#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "stream/screenshot/dib_rows.h"

namespace orvane::stream::screenshot {
namespace {

// The header's sides are signed 32-bit fields, its image size an unsigned one.
constexpr std::uint64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMaxImageSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kPlanes = 1;
constexpr std::uint16_t kBitCount = 24;
constexpr std::uint32_t kUncompressed = 0;

}  // namespace

std::uint64_t dib_row_size(std::uint32_t width) {
  // Adding 3 and clearing the two low bits rounds up: width 5 gives 15 + 3 = 18, then 16; width 4
  // gives 12 + 3 = 15, then 12.
  return (std::uint64_t{width} * kBytesPerDibPixel + 3) & ~std::uint64_t{3};
}

std::optional<std::vector<std::uint8_t>> build_dib(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                                   std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  if (std::uint64_t{stride} < std::uint64_t{width} * kBytesPerSourcePixel) return std::nullopt;
  // The last row must bring its spare bytes too: 2 rows at stride 12 need 24 bytes, although the
  // pixels end at byte 20.
  if (pixels.size() < std::uint64_t{height} * stride) return std::nullopt;
  if (width > kMaxSide || height > kMaxSide) return std::nullopt;
  const std::uint64_t row_size = dib_row_size(width);
  const std::uint64_t image_size = row_size * height;  // both below 2^34 and 2^31: no overflow
  if (image_size > kMaxImageSize) return std::nullopt;

  std::vector<std::uint8_t> dib(kDibHeaderSize + image_size, 0);
  std::uint8_t* header = dib.data();
  base::store_le32(header + dib_offsets::kSize, kDibHeaderSize);
  base::store_le32(header + dib_offsets::kWidth, width);
  base::store_le32(header + dib_offsets::kHeight, height);
  base::store_le16(header + dib_offsets::kPlanes, kPlanes);
  base::store_le16(header + dib_offsets::kBitCount, kBitCount);
  base::store_le32(header + dib_offsets::kCompression, kUncompressed);
  base::store_le32(header + dib_offsets::kSizeImage, static_cast<std::uint32_t>(image_size));

  for (std::uint64_t row = 0; row < height; ++row) {
    const std::uint8_t* source = pixels.data() + row * stride;
    // For height 2 and 8-byte rows, source row 0 lands at 40 + 8 = 48 and row 1 at 40.
    std::uint8_t* target = dib.data() + kDibHeaderSize + (height - 1 - row) * row_size;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::memcpy(target + std::size_t{x} * kBytesPerDibPixel, source + std::size_t{x} * kBytesPerSourcePixel,
                  kBytesPerDibPixel);
    }
  }
  return dib;
}

}  // namespace orvane::stream::screenshot
