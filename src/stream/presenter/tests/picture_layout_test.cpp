#include <gtest/gtest.h>

#include "stream/presenter/picture_layout.h"

namespace orvane::stream::presenter {
namespace {

TEST(Letterbox, FitsAndCentresThePicture) {
  struct Case {
    std::uint32_t out_w, out_h, pic_w, pic_h;
    PictureRect expected;
  };
  const Case cases[] = {
      {2560, 1440, 1920, 1080, {0, 0, 2560, 1440}},   // same shape, larger
      {1920, 1200, 1920, 1080, {0, 60, 1920, 1080}},  // bars above and below
      {1000, 1000, 1920, 1080, {0, 218, 1000, 563}},  // 562.5 rounds up; (1000 - 563) / 2 drops the half
      {1154, 900, 1920, 1080, {0, 125, 1154, 649}},   // the windowed fixture's main window
      {1080, 1920, 1920, 1080, {0, 656, 1080, 608}},  // a portrait output
      {1920, 1080, 1080, 1920, {656, 0, 608, 1080}},  // a portrait picture: bars at the sides
      {3, 1, 1000, 1, {0, 0, 3, 1}},                  // a picture far wider than tall
      {1, 1, 4000, 1, {0, 0, 1, 1}},                  // drawn height 0.00025 becomes 1
  };
  for (const Case& c : cases) {
    const auto rect = letterbox(c.out_w, c.out_h, c.pic_w, c.pic_h);
    ASSERT_TRUE(rect.has_value()) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(rect->x, c.expected.x) << c.out_w << "x" << c.out_h << " " << c.pic_w << "x" << c.pic_h;
    EXPECT_EQ(rect->y, c.expected.y) << c.out_w << "x" << c.out_h << " " << c.pic_w << "x" << c.pic_h;
    EXPECT_EQ(rect->width, c.expected.width) << c.out_w << "x" << c.out_h << " " << c.pic_w << "x" << c.pic_h;
    EXPECT_EQ(rect->height, c.expected.height) << c.out_w << "x" << c.out_h << " " << c.pic_w << "x" << c.pic_h;
  }
}

TEST(Letterbox, AnEmptySideMeansTheWholeOutput) {
  EXPECT_FALSE(letterbox(0, 1080, 1920, 1080).has_value());
  EXPECT_FALSE(letterbox(1920, 0, 1920, 1080).has_value());
  EXPECT_FALSE(letterbox(1920, 1080, 0, 1080).has_value());
  EXPECT_FALSE(letterbox(1920, 1080, 1920, 0).has_value());
}

TEST(Letterbox, OnlyAPictureThatCoversTheOutputLeavesNoBars) {
  struct Case {
    std::uint32_t out_w, out_h, pic_w, pic_h;
    bool bars;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, false},  // the picture fills the full-screen window
      {2560, 1440, 1920, 1080, false},  // scaled up to fill it
      {960, 540, 1280, 720, false},     // scaled down to fill it
      {1920, 1200, 1920, 1080, true},   // bars above and below
      {1080, 1920, 1920, 1080, true},   // a portrait output
      {1920, 1080, 1080, 1920, true},   // bars at the sides
      {1003, 563, 1920, 1080, true},    // 1001 wide: two columns short of the width
      {0, 1080, 1920, 1080, false},     // no rectangle: drawn over the whole output
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leaves_bars(letterbox(c.out_w, c.out_h, c.pic_w, c.pic_h), c.out_w, c.out_h), c.bars)
        << c.out_w << "x" << c.out_h << " " << c.pic_w << "x" << c.pic_h;
  }
  EXPECT_TRUE(leaves_bars(PictureRect{0, 0, 1919, 1080}, 1920, 1080));
  EXPECT_TRUE(leaves_bars(PictureRect{0, 1, 1920, 1080}, 1920, 1080));
}

TEST(Letterbox, HugeSidesStayExactAsFloats) {
  const auto rect = letterbox(4'000'000'000u, 4'000'000'000u, 1, 1);
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(rect->width, kMaxPlacement);
  EXPECT_EQ(rect->height, kMaxPlacement);
  EXPECT_EQ(rect->x, 0u);
}

TEST(OverlayPlacement, CentredNearTheTopAtItsOwnSize) {
  struct Case {
    std::uint32_t out_w, out_h, bmp_w, bmp_h;
    OverlayRect expected;
  };
  const Case cases[] = {
      {1920, 1080, 600, 80, {660, 32, 600, 80}},  // 32.4 cut to 32
      {1154, 900, 400, 40, {377, 27, 400, 40}},
      {1920, 1080, 2000, 10, {-40, 32, 2000, 10}},  // wider than the output: negative x, clipped by SDL
      {1920, 1080, 601, 80, {659, 32, 601, 80}},    // an odd difference truncates toward zero
      {100, 1080, 101, 1, {0, 32, 101, 1}},         // -0.5 truncates toward zero
      {1920, 1080, 0, 0, {960, 32, 1, 1}},          // an empty bitmap counts as 1 x 1
  };
  for (const Case& c : cases) {
    const OverlayRect r = overlay_placement(c.out_w, c.out_h, c.bmp_w, c.bmp_h);
    EXPECT_EQ(r.x, c.expected.x) << c.out_w << " " << c.bmp_w;
    EXPECT_EQ(r.y, c.expected.y) << c.out_h;
    EXPECT_EQ(r.width, c.expected.width) << c.bmp_w;
    EXPECT_EQ(r.height, c.expected.height) << c.bmp_h;
  }
}

}  // namespace
}  // namespace orvane::stream::presenter
