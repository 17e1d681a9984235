#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "stream/presenter/packed_convert.h"
#include "stream/presenter/tests/packed_canvas.h"
#include "stream/presenter/tests/quadrant_frames.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter {
namespace {

using testing::Canvas;
using testing::kQuadrants;
using testing::Rgb;

std::shared_ptr<const DecodedFrame> quadrants(PixelLayout layout, int width, int height) {
  return testing::quadrant_frame(layout, width, height, 0);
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

Rgb rgb_at(const Canvas& picture, std::uint32_t x, std::uint32_t y) {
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
void expect_quadrants(const Canvas& picture, const std::string& label) {
  const std::uint32_t w = picture.width();
  const std::uint32_t h = picture.height();
  const std::uint32_t xs[2] = {w / 4, 3 * w / 4};
  const std::uint32_t ys[2] = {h / 4, 3 * h / 4};
  for (int q = 0; q < 4; ++q) {
    EXPECT_TRUE(near(rgb_at(picture, xs[q % 2], ys[q / 2]), kQuadrants[q].rgb, 3)) << label << ", quadrant " << q;
  }
}

// Each test runs on both conversions: our own rows take the shapes at the picture's size and at
// half of it where the processor has AVX2, libswscale every shape.
class PackedConverterTest : public ::testing::TestWithParam<PackedConverter::Rows> {};

INSTANTIATE_TEST_SUITE_P(Conversions, PackedConverterTest,
                         ::testing::Values(PackedConverter::Rows::Own, PackedConverter::Rows::Swscale),
                         [](const auto& info) {
                           return std::string(info.param == PackedConverter::Rows::Own ? "OwnRows" : "Swscale");
                         });

TEST_P(PackedConverterTest, QuadrantsKeepTheirColoursAtEverySizeLayoutAndOrder) {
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
      {PixelLayout::Nv12, 1280, 720, 640, 360, PackedOrder::Rgbx},
      {PixelLayout::I420, 1920, 1080, 1920, 1080, PackedOrder::Rgbx},
  };
  // One converter for all: each change of shape must be taken up, not served from the last one.
  PackedConverter converter(GetParam());
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                              std::to_string(c.out_width) + "x" + std::to_string(c.out_height);
    Canvas out(c.out_width, c.out_height, c.order);
    ASSERT_TRUE(converter.convert(*quadrants(c.layout, c.width, c.height), out.target())) << label;
    expect_quadrants(out, label);
    EXPECT_EQ(out.touched_outside(), 0u) << label << ": bytes beside the target were written";
  }
}

// Window pixels around a target: `margin` pixels of marked bytes on each side of every row (none
// for a target as wide as the window, whose rows then follow each other), and marked bytes after
// the last row, where the window's pixels end.
class GuardedRows {
 public:
  static constexpr std::uint8_t kMark = 0xA5;
  static constexpr std::size_t kTail = 512;

  GuardedRows(std::uint32_t width, std::uint32_t height, std::uint32_t margin)
      : width_(width),
        height_(height),
        margin_(margin),
        pitch_((width + 2 * margin) * 4),
        bytes_(std::size_t(pitch_) * height + kTail, kMark) {}

  PackedTarget target() {
    return PackedTarget{bytes_.data() + std::size_t(margin_) * 4, pitch_, width_, height_, PackedOrder::Bgrx};
  }
  // The first marked byte that was written over, as "row r, byte b" of the rows (or of the tail).
  std::optional<std::string> first_written_outside() const {
    for (std::size_t at = 0; at < bytes_.size(); ++at) {
      const std::size_t row = at / pitch_;
      const std::size_t column = at % pitch_;
      const bool inside =
          row < height_ && column >= std::size_t(margin_) * 4 && column < std::size_t(margin_ + width_) * 4;
      if (!inside && bytes_[at] != kMark) {
        if (row >= height_) return "tail byte " + std::to_string(at - std::size_t(pitch_) * height_);
        return "row " + std::to_string(row) + ", byte " + std::to_string(column);
      }
    }
    return std::nullopt;
  }
  // Whether every pixel of the target was written (none still holds the mark in all four bytes).
  bool target_filled() const {
    for (std::uint32_t row = 0; row < height_; ++row) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        const std::uint8_t* p = bytes_.data() + std::size_t(row) * pitch_ + std::size_t(margin_ + x) * 4;
        if (p[0] == kMark && p[1] == kMark && p[2] == kMark) return false;
      }
    }
    return true;
  }

 private:
  std::uint32_t width_, height_, margin_, pitch_;
  std::vector<std::uint8_t> bytes_;
};

// A letterboxed picture is written into the window's pixels at its place: nothing beside it, for
// any width, enlarged or reduced, and also when it spans the window's full width, where a row's
// excess would land on the next row or, after the last one, past the window's pixels.
TEST_P(PackedConverterTest, NothingIsWrittenBesideTheTargetForAnyWidth) {
  std::vector<std::uint32_t> widths;
  for (std::uint32_t w = 1; w <= 40; ++w) widths.push_back(w);
  for (std::uint32_t w : {63u, 64u, 65u, 127u, 129u, 640u, 1349u, 1350u, 1351u, 1917u, 1920u}) widths.push_back(w);
  struct Source {
    PixelLayout layout;
    int width, height;
  };
  // Sources whose own and half sizes end rows at every step of our rows' vectors as well.
  const Source sources[] = {{PixelLayout::I420, 1280, 1024},
                            {PixelLayout::Nv12, 96, 64},
                            {PixelLayout::I420, 1350, 6},
                            {PixelLayout::Nv12, 194, 10},
                            {PixelLayout::I420, 66, 4}};
  PackedConverter converter(GetParam());
  for (const Source& source : sources) {
    const auto picture = quadrants(source.layout, source.width, source.height);
    for (const std::uint32_t width : widths) {
      for (const std::uint32_t margin : {0u, 16u}) {
        const std::uint32_t height = width % 7 + 3;
        const std::string label = std::to_string(source.width) + "x" + std::to_string(source.height) + " to " +
                                  std::to_string(width) + "x" + std::to_string(height) +
                                  (margin == 0 ? " across the whole row" : " between margins");
        GuardedRows out(width, height, margin);
        ASSERT_TRUE(converter.convert(*picture, out.target())) << label;
        EXPECT_EQ(out.first_written_outside(), std::nullopt) << label;
        EXPECT_TRUE(out.target_filled()) << label;
      }
    }
    // The picture at its own size and at half of it, the shapes our own rows take.
    for (const auto& [width, height] : {std::pair{std::uint32_t(source.width), std::uint32_t(source.height)},
                                        std::pair{std::uint32_t(source.width / 2), std::uint32_t(source.height / 2)}}) {
      for (const std::uint32_t margin : {0u, 16u}) {
        GuardedRows out(width, height, margin);
        ASSERT_TRUE(converter.convert(*picture, out.target())) << width << "x" << height;
        EXPECT_EQ(out.first_written_outside(), std::nullopt) << width << "x" << height << ", margin " << margin;
        EXPECT_TRUE(out.target_filled()) << width << "x" << height;
      }
    }
  }
}

TEST_P(PackedConverterTest, TheMarkedColourMatrixAndRangeAreHonoured) {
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
  PackedConverter converter(GetParam());
  Canvas out(64, 32, PackedOrder::Bgrx);
  for (const Case& c : cases) {
    ASSERT_TRUE(converter.convert(*uniform(c.y, c.u, c.v, c.space, c.range), out.target()));
    EXPECT_TRUE(near(rgb_at(out, 32, 16), c.wanted, 4)) << c.name;
  }
  // The BT.709 red read as BT.601 is visibly another colour: the matrix is not ignored.
  ASSERT_TRUE(converter.convert(*uniform(63, 102, 240, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG), out.target()));
  EXPECT_FALSE(near(rgb_at(out, 32, 16), {255, 0, 0}, 10));
}

TEST_P(PackedConverterTest, EmptyTargetsAndMissingPlanesAreRefused) {
  PackedConverter converter(GetParam());
  Canvas out(64, 32, PackedOrder::Bgrx);
  const auto picture = quadrants(PixelLayout::I420, 64, 32);
  PackedTarget target = out.target();
  for (auto [width, height] : {std::pair{0u, 32u}, std::pair{64u, 0u}}) {
    target.width = width;
    target.height = height;
    EXPECT_FALSE(converter.convert(*picture, target)) << width << "x" << height;
  }
  // Rows shorter than the width would overlap.
  target = out.target();
  target.pitch = 64 * 4 - 4;
  EXPECT_FALSE(converter.convert(*picture, target));
  EXPECT_FALSE(converter.convert(*picture, PackedTarget{nullptr, 64 * 4, 64, 32, PackedOrder::Bgrx}));
  // An NV12 picture taken for I420 has no third plane.
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = 64;
  frame->height = 32;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  const DecodedFrame mislabelled(frame, 0, PixelLayout::I420);
  EXPECT_FALSE(converter.convert(mislabelled, out.target()));
  EXPECT_EQ(out.touched_outside(), 0u);
}

}  // namespace
}  // namespace orvane::stream::presenter
