#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stream/screenshot/dib.h"
#include "stream/screenshot/dib_rows.h"

namespace orvane::stream::screenshot {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Four bytes per source pixel: B, G, R and a fourth byte the bitmap must drop.
Bytes pixel(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  return {b, g, r, 0xEE};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A header written out by hand: 40, w, h, 1 plane, 24 bits, no compression, image size, zeros.
Bytes header(std::uint8_t width, std::uint8_t height, std::uint8_t image_size) {
  return {40,         0, 0, 0, width, 0, 0, 0, height, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
          image_size, 0, 0, 0, 0,     0, 0, 0, 0,      0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0};
}

TEST(DibBuild, TwoByTwoStoresTheBottomRowFirst) {
  // Rows top (A B) and bottom (C D); each stored row is 6 pixel bytes and 2 zero bytes.
  const Bytes source = concat({pixel(1, 2, 3), pixel(4, 5, 6), pixel(7, 8, 9), pixel(10, 11, 12)});
  const auto dib = build_dib(2, 2, 8, source);
  ASSERT_TRUE(dib.has_value());
  const Bytes expected = concat({header(2, 2, 16), {7, 8, 9, 10, 11, 12, 0, 0}, {1, 2, 3, 4, 5, 6, 0, 0}});
  EXPECT_EQ(*dib, expected);
}

TEST(DibBuild, RowsArePaddedToFourBytes) {
  struct Case {
    std::uint32_t width;
    std::uint64_t row_size;
  };
  for (const Case& c : {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{5, 16}, Case{1920, 5760}}) {
    EXPECT_EQ(dib_row_size(c.width), c.row_size) << c.width;
    const Bytes source(std::size_t{c.width} * 4, 0xAB);
    const auto dib = build_dib(c.width, 1, c.width * 4, source);
    ASSERT_TRUE(dib.has_value()) << c.width;
    ASSERT_EQ(dib->size(), 40 + c.row_size) << c.width;
    // Pixel bytes carry the source; the padding after them is zero.
    for (std::size_t i = 0; i < c.row_size; ++i) {
      EXPECT_EQ((*dib)[40 + i], i < std::size_t{c.width} * 3 ? 0xAB : 0) << c.width << " byte " << i;
    }
  }
}

TEST(DibBuild, ALongerStrideSkipsTheSpareBytesOfEachRow) {
  // One pixel per row, 8-byte stride: the second four bytes of each row are spare.
  const Bytes source = concat({pixel(1, 2, 3), {99, 99, 99, 99}, pixel(4, 5, 6), {99, 99, 99, 99}});
  const auto dib = build_dib(1, 2, 8, source);
  ASSERT_TRUE(dib.has_value());
  const Bytes expected = concat({header(1, 2, 8), {4, 5, 6, 0}, {1, 2, 3, 0}});
  EXPECT_EQ(*dib, expected);
}

TEST(DibBuild, RefusesWhatCannotBeABitmap) {
  struct Case {
    const char* name;
    std::uint32_t width, height, stride;
    std::size_t buffer;
  };
  const Case cases[] = {
      {"zero width", 0, 2, 8, 16},
      {"zero height", 2, 0, 8, 16},
      {"stride shorter than a row", 2, 2, 7, 16},
      {"buffer one byte short", 2, 2, 8, 15},
      {"buffer misses the last row's spare bytes", 2, 2, 12, 20},
  };
  for (const Case& c : cases) {
    const Bytes source(c.buffer, 1);
    EXPECT_FALSE(build_dib(c.width, c.height, c.stride, source).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace orvane::stream::screenshot
