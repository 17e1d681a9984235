#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/presenter/packed_convert.h"
#include "stream/presenter/picture_preparer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter {
namespace {

struct Rgb {
  int r, g, b;
};

// The stand-in host's quadrants in limited-range BT.601 and the colours they stand for.
struct Quadrant {
  std::uint8_t y, u, v;
  Rgb rgb;
};
constexpr Quadrant kQuadrants[4] = {
    {81, 90, 240, {255, 0, 0}},
    {145, 54, 34, {0, 255, 0}},
    {41, 240, 110, {0, 0, 255}},
    {235, 128, 128, {255, 255, 255}},
};

// A picture of the four quadrants, split at half the width and height (rounded down).
std::shared_ptr<const DecodedFrame> quadrants(PixelLayout layout, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = layout == PixelLayout::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  auto quadrant = [&](int x, int y) -> const Quadrant& {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = quadrant(x, y).y;
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      const Quadrant& q = quadrant(2 * x, 2 * y);
      if (layout == PixelLayout::Nv12) {
        frame->data[1][y * frame->linesize[1] + 2 * x] = q.u;
        frame->data[1][y * frame->linesize[1] + 2 * x + 1] = q.v;
      } else {
        frame->data[1][y * frame->linesize[1] + x] = q.u;
        frame->data[2][y * frame->linesize[2] + x] = q.v;
      }
    }
  }
  return std::make_shared<const DecodedFrame>(frame, 0, layout);
}

// One colour over the whole picture, with the frame's colour matrix and range marked.
std::shared_ptr<const DecodedFrame> uniform(std::uint8_t y, std::uint8_t u, std::uint8_t v, AVColorSpace space,
                                            AVColorRange range) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 64;
  frame->height = 32;
  frame->colorspace = space;
  frame->color_range = range;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  for (int row = 0; row < 32; ++row) std::fill_n(frame->data[0] + row * frame->linesize[0], 64, y);
  for (int row = 0; row < 16; ++row) {
    std::fill_n(frame->data[1] + row * frame->linesize[1], 32, u);
    std::fill_n(frame->data[2] + row * frame->linesize[2], 32, v);
  }
  return std::make_shared<const DecodedFrame>(frame, 0, PixelLayout::I420);
}

Rgb rgb_at(const PreparedPicture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = picture.pixel(x, y);
  return picture.order() == PackedOrder::Bgrx ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

::testing::AssertionResult near(const Rgb& seen, const Rgb& wanted, int tolerance) {
  if (std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
      std::abs(seen.b - wanted.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << seen.r << "," << seen.g << "," << seen.b << ") against (" << wanted.r
                                       << "," << wanted.g << "," << wanted.b << ")";
}

// Each quadrant's centre has its colour, whatever the sizes and the byte order.
void expect_quadrants(const PreparedPicture& picture, const std::string& label) {
  const std::uint32_t w = picture.width();
  const std::uint32_t h = picture.height();
  const std::uint32_t xs[2] = {w / 4, 3 * w / 4};
  const std::uint32_t ys[2] = {h / 4, 3 * h / 4};
  for (int q = 0; q < 4; ++q) {
    EXPECT_TRUE(near(rgb_at(picture, xs[q % 2], ys[q / 2]), kQuadrants[q].rgb, 3)) << label << ", quadrant " << q;
  }
}

TEST(PackedConverter, QuadrantsKeepTheirColoursAtEverySizeLayoutAndOrder) {
  struct Case {
    PixelLayout layout;
    int width, height;
    std::uint32_t out_width, out_height;
    PackedOrder order;
  };
  const std::vector<Case> cases = {
      {PixelLayout::I420, 320, 180, 320, 180, PackedOrder::Bgrx},  // colour only
      {PixelLayout::I420, 320, 180, 160, 90, PackedOrder::Bgrx},   // halved
      {PixelLayout::Nv12, 320, 180, 800, 450, PackedOrder::Rgbx},  // enlarged
      {PixelLayout::I420, 321, 181, 107, 61, PackedOrder::Rgbx},   // odd sides in and out
      {PixelLayout::Nv12, 643, 361, 643, 361, PackedOrder::Bgrx},
      {PixelLayout::I420, 1920, 1080, 960, 540, PackedOrder::Bgrx},
  };
  // One converter for all: each change of shape must be taken up, not served from the last one.
  PackedConverter converter;
  PreparedPicture out;
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                              std::to_string(c.out_width) + "x" + std::to_string(c.out_height);
    ASSERT_TRUE(converter.convert(*quadrants(c.layout, c.width, c.height), c.order, c.out_width, c.out_height, out))
        << label;
    EXPECT_EQ(out.width(), c.out_width);
    EXPECT_EQ(out.height(), c.out_height);
    EXPECT_EQ(out.pitch() % 64, 0u);
    EXPECT_GE(out.pitch(), c.out_width * 4);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out.data()) % 64, 0u);
    expect_quadrants(out, label);
  }
}

TEST(PackedConverter, TheMarkedColourMatrixAndRangeAreHonoured) {
  struct Case {
    const char* name;
    std::uint8_t y, u, v;
    AVColorSpace space;
    AVColorRange range;
    Rgb wanted;
  };
  // Red and a mid grey in each coding, from the matrices' published coefficients.
  const std::vector<Case> cases = {
      {"BT.601 limited red, unmarked", 81, 90, 240, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, {255, 0, 0}},
      {"BT.709 limited red", 63, 102, 240, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, {255, 0, 0}},
      {"BT.601 full red", 76, 85, 255, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, {255, 0, 0}},
      {"full-range grey", 128, 128, 128, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, {128, 128, 128}},
      {"limited-range black", 16, 128, 128, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, {0, 0, 0}},
  };
  PackedConverter converter;
  PreparedPicture out;
  for (const Case& c : cases) {
    ASSERT_TRUE(converter.convert(*uniform(c.y, c.u, c.v, c.space, c.range), PackedOrder::Bgrx, 64, 32, out));
    EXPECT_TRUE(near(rgb_at(out, 32, 16), c.wanted, 4)) << c.name;
  }
  // The BT.709 red read as BT.601 is visibly another colour: the matrix is not ignored.
  ASSERT_TRUE(converter.convert(*uniform(63, 102, 240, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG), PackedOrder::Bgrx, 64,
                                32, out));
  EXPECT_FALSE(near(rgb_at(out, 32, 16), {255, 0, 0}, 10));
}

TEST(PackedConverter, EmptyTargetsAndMissingPlanesAreRefused) {
  PackedConverter converter;
  PreparedPicture out;
  const auto picture = quadrants(PixelLayout::I420, 64, 32);
  EXPECT_FALSE(converter.convert(*picture, PackedOrder::Bgrx, 0, 32, out));
  EXPECT_FALSE(converter.convert(*picture, PackedOrder::Bgrx, 64, 0, out));
  // An NV12 picture taken for I420 has no third plane.
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = 64;
  frame->height = 32;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  const DecodedFrame mislabelled(frame, 0, PixelLayout::I420);
  EXPECT_FALSE(converter.convert(mislabelled, PackedOrder::Bgrx, 64, 32, out));
}

TEST(PicturePreparer, PicturesAreMadeAtTheirLetterboxedSizeOnTheCurrentOutput) {
  PicturePreparer preparer(PackedOrder::Bgrx);
  const auto picture = quadrants(PixelLayout::I420, 320, 180);
  EXPECT_EQ(preparer.prepare(*picture), nullptr) << "no output yet";
  EXPECT_FALSE(preparer.last_error().empty());

  preparer.set_output(800, 600);
  const auto wide = preparer.prepare(*picture);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->width(), 800u);
  EXPECT_EQ(wide->height(), 450u);
  expect_quadrants(*wide, "800x600");
  EXPECT_TRUE(preparer.fits(*wide, picture->size()));

  // The window shrinks: what was made before no longer fits, and the next is made for the new size.
  preparer.set_output(400, 400);
  EXPECT_FALSE(preparer.fits(*wide, picture->size()));
  const auto narrow = preparer.prepare(*picture);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->width(), 400u);
  EXPECT_EQ(narrow->height(), 225u);
  expect_quadrants(*narrow, "400x400");
  expect_quadrants(*wide, "800x600, kept by its holder");
}

TEST(PicturePreparer, ASteadyStreamReusesItsBuffersAndAPictureMayOutliveThePreparer) {
  auto preparer = std::make_unique<PicturePreparer>(PackedOrder::Rgbx);
  preparer->set_output(640, 360);
  const auto picture = quadrants(PixelLayout::Nv12, 640, 360);
  const std::uint8_t* first = nullptr;
  {
    const auto made = preparer->prepare(*picture);
    ASSERT_NE(made, nullptr);
    first = made->data();
  }
  const auto again = preparer->prepare(*picture);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->data(), first) << "the released buffer serves the next picture";
  preparer.reset();
  expect_quadrants(*again, "after the preparer is gone");
}

// The decode thread publishes while the main thread resizes the window and takes the preparer
// away and back, as a surface change does. Every picture that is taken was made whole for one of
// the window's sizes; the sanitizers watch the rest.
TEST(PicturePreparer, PublishingGoesOnWhileTheOutputChangesAndThePreparerIsReplaced) {
  LatestFrameSlot slot;
  auto preparer = std::make_shared<PicturePreparer>(PackedOrder::Bgrx);
  preparer->set_output(800, 600);
  auto install = [&slot](std::shared_ptr<PicturePreparer> p) {
    slot.set_preparer(
        std::make_shared<const PreparePicture>([p](const DecodedFrame& frame) { return p->prepare(frame); }));
  };
  install(preparer);
  const auto picture = quadrants(PixelLayout::I420, 320, 180);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    while (!stop.load()) slot.publish(picture);
  });
  const std::uint32_t outputs[][2] = {{800, 600}, {400, 400}, {1000, 200}};
  for (int round = 0; round < 60; ++round) {
    const auto& out = outputs[round % 3];
    preparer->set_output(out[0], out[1]);
    if (round % 10 == 5) {
      slot.set_preparer(nullptr);
      preparer = std::make_shared<PicturePreparer>(PackedOrder::Bgrx);
      preparer->set_output(out[0], out[1]);
      install(preparer);
    }
    const SlotPicture taken = slot.take();
    if (taken.prepared) {
      const std::uint32_t w = taken.prepared->width();
      // 320 x 180 letterboxed in each output: 800 x 450, 400 x 225, 356 x 200.
      const bool known = w == 800 || w == 400 || w == 356;
      EXPECT_TRUE(known) << w;
      expect_quadrants(*taken.prepared, std::to_string(w) + " wide");
    }
  }
  stop = true;
  decoder.join();
  slot.set_preparer(nullptr);
  slot.publish(picture);
  EXPECT_EQ(slot.take().prepared, nullptr) << "without a preparer nothing is made";
}

}  // namespace
}  // namespace orvane::stream::presenter
