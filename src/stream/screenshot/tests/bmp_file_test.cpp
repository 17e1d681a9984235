// The clipboard's "image/bmp": the file header in front of the bitmap, which follows it unchanged.
#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "stream/screenshot/bmp_file.h"
#include "stream/screenshot/dib.h"

namespace orvane::stream::screenshot {
namespace {

TEST(BmpFile, TheHeaderNamesTheFileSizeAndWhereThePixelsStart) {
  const std::vector<std::uint8_t> source = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};  // 2 x 2
  const auto dib = build_dib(2, 2, 8, source);
  ASSERT_TRUE(dib);
  const auto file = bmp_file(*dib);
  // A 14-byte file header, then the 40-byte bitmap header and the pixels.
  ASSERT_EQ(file.size(), 14 + dib->size());
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(base::load_le32(file.data() + 2), file.size());
  EXPECT_EQ(base::load_le32(file.data() + 6), 0u);  // reserved
  EXPECT_EQ(base::load_le32(file.data() + 10), 54u);
  EXPECT_TRUE(std::equal(dib->begin(), dib->end(), file.begin() + 14));
}

}  // namespace
}  // namespace orvane::stream::screenshot
