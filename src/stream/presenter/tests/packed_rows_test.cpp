/*
 * Checks the row conversion in two stages: the portable rows are held to a floating-point formula
 * within 1 per channel, then the vector kernels are held to the portable rows' exact bytes. Both
 * stages build a RandomPicture, hand its planes to convert_rows through the convert helper and
 * read the Canvas back pixel by pixel, also counting bytes changed outside the target. An error
 * shared by the portable and vector rows can therefore show only in the first stage. Two further
 * tests cover the choice of kernel for this processor and the output sizes that have a RowScale.
 */
#include "stream/presenter/packed_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/presenter/tests/packed_canvas.h"

namespace orvane::stream::presenter {
namespace {

using testing::Canvas;

// A picture of random samples over the whole byte range, so that clamping at both ends is met.
// Rows are padded to an odd stride, and each plane ends right after its last sample, so that a
// read past a row's end lands in the padding and a read past the plane's in the sanitizer.
class RandomPicture {
 public:
  RandomPicture(std::uint32_t width, std::uint32_t height, bool interleaved, std::uint32_t seed)
      : width_(width), height_(height), interleaved_(interleaved) {
    std::mt19937 random(seed);
    // Rounded up, so that the last column of an odd width still has a chroma sample: 37 pixels
    // need 19.
    const std::uint32_t chroma_width = (width + 1) / 2;
    const std::uint32_t chroma_height = (height + 1) / 2;
    y_stride_ = width + 7;
    chroma_stride_ = (interleaved ? 2 * chroma_width : chroma_width) + 5;
    const std::uint32_t chroma_row = interleaved ? 2 * chroma_width : chroma_width;
    // The last row has no padding: a 37x9 picture has a stride of 44 and 8 * 44 + 37 = 389 luma
    // bytes.
    fill(y_, (height - 1) * y_stride_ + width, random);
    fill(u_, (chroma_height - 1) * chroma_stride_ + chroma_row, random);
    if (!interleaved) fill(v_, (chroma_height - 1) * chroma_stride_ + chroma_row, random);
  }

  SourcePlanes planes() const {
    return {y_.data(), u_.data(),   interleaved_ ? nullptr : v_.data(), y_stride_, chroma_stride_, width_,
            height_,   interleaved_};
  }
  int y(std::uint32_t x, std::uint32_t row) const { return y_[row * y_stride_ + x]; }
  int u(std::uint32_t cx, std::uint32_t crow) const {
    // With interleaved chroma, u_ holds both channels in turn: sample 3 has its U at byte 6 and
    // its V at byte 7 of the row, and v_ stays empty.
    return interleaved_ ? u_[crow * chroma_stride_ + 2 * cx] : u_[crow * chroma_stride_ + cx];
  }
  int v(std::uint32_t cx, std::uint32_t crow) const {
    return interleaved_ ? u_[crow * chroma_stride_ + 2 * cx + 1] : v_[crow * chroma_stride_ + cx];
  }

 private:
  static void fill(std::vector<std::uint8_t>& plane, std::uint32_t length, std::mt19937& random) {
    plane.resize(length);
    for (auto& sample : plane) sample = std::uint8_t(random() & 0xFF);
  }
  std::uint32_t width_, height_;
  bool interleaved_;
  std::uint32_t y_stride_ = 0, chroma_stride_ = 0;
  std::vector<std::uint8_t> y_, u_, v_;
};

struct Matrix {
  const char* name;
  bool bt709, full_range;
};
constexpr Matrix kMatrices[] = {{"BT.601 limited", false, false},
                                {"BT.601 full", false, true},
                                {"BT.709 limited", true, false},
                                {"BT.709 full", true, true}};

// The matrices' defining formulas in floating point, apart from the fixed-point arithmetic.
struct Expected {
  int r, g, b;
};
// Limited-range BT.601 with y 81, u 90, v 240 gives a luma of 75.7 and a cr of 127.5, so red is
// 75.7 + 1.402 * 127.5 = 254.4, stored as 254; blue comes to about -1 and is clamped to 0.
Expected formula(double y, int u, int v, const Matrix& m) {
  const double kr = m.bt709 ? 0.2126 : 0.299;
  const double kb = m.bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  // Limited range stretches 16..235 to 0..255. Random samples also lie outside it and give a luma
  // below 0 or above 255, which is clamped only after the chroma has been added.
  const double luma = m.full_range ? y : (y - 16) * 255 / 219;
  const double cb = (u - 128) * (m.full_range ? 1.0 : 255.0 / 224);
  const double cr = (v - 128) * (m.full_range ? 1.0 : 255.0 / 224);
  auto byte = [](double value) { return int(std::clamp(std::lround(value), 0L, 255L)); };
  return {byte(luma + 2 * (1 - kr) * cr), byte(luma - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr),
          byte(luma + 2 * (1 - kb) * cb)};
}

struct Shape {
  RowScale scale;
  std::uint32_t width, height;  // of the picture
  bool interleaved;
  PackedOrder order;
};

std::string label(const Shape& s, const Matrix& m) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.scale == RowScale::Half ? " halved" : "") +
         (s.interleaved ? " NV12 " : " I420 ") + (s.order == PackedOrder::Bgrx ? "BGRX " : "RGBX ") + m.name;
}

Canvas convert(const RandomPicture& picture, const Shape& s, const Matrix& m, RowKernel kernel,
               std::uint32_t align = 0) {
  // The division is exact for the halved shapes used here, whose sides are even: 74x18 becomes
  // 37x9.
  const std::uint32_t width = s.scale == RowScale::Half ? s.width / 2 : s.width;
  const std::uint32_t height = s.scale == RowScale::Half ? s.height / 2 : s.height;
  Canvas out(width, height, s.order, align);
  convert_rows(picture.planes(), colour_factors(m.bt709, m.full_range), s.scale, out.target(), kernel);
  return out;
}

TEST(PackedRows, ThePortableRowsFollowTheMatrixFormulas) {
  const Shape shapes[] = {
      {RowScale::Same, 37, 9, false, PackedOrder::Bgrx},
      {RowScale::Same, 40, 8, true, PackedOrder::Rgbx},
      {RowScale::Half, 74, 18, false, PackedOrder::Rgbx},
      {RowScale::Half, 80, 16, true, PackedOrder::Bgrx},
  };
  for (const Shape& s : shapes) {
    for (const Matrix& m : kMatrices) {
      // The seed comes from the size alone, so a shape has the same samples under all four
      // matrices and a failure repeats on the next run.
      const RandomPicture picture(s.width, s.height, s.interleaved, s.width * 31 + s.height);
      const Canvas out = convert(picture, s, m, RowKernel::Portable);
      // Pixels are counted rather than asserted one by one, so a wrong factor gives one message
      // per shape and matrix instead of hundreds.
      int off = 0;
      for (std::uint32_t row = 0; row < out.height(); ++row) {
        for (std::uint32_t x = 0; x < out.width(); ++x) {
          double y = 0;
          int u = 0, v = 0;
          if (s.scale == RowScale::Same) {
            // One chroma sample serves a block of 2x2 pixels: in a 37-pixel row, columns 0 and 1
            // read sample 0, and column 36 reads sample 18, the last one, alone.
            y = picture.y(x, row);
            u = picture.u(x / 2, row / 2);
            v = picture.v(x / 2, row / 2);
          } else {
            // The mean keeps its fraction, as rounding here would add an error of its own to the
            // tolerance: 10, 11, 11, 11 give 10.75.
            y = (picture.y(2 * x, 2 * row) + picture.y(2 * x + 1, 2 * row) + picture.y(2 * x, 2 * row + 1) +
                 picture.y(2 * x + 1, 2 * row + 1)) /
                4.0;
            // Chroma already has half the picture's resolution, so a halved pixel takes its sample
            // unaveraged.
            u = picture.u(x, row);
            v = picture.v(x, row);
          }
          const Expected want = formula(y, u, v, m);
          const std::uint8_t* p = out.pixel(x, row);
          // The byte order swaps only red and blue; green is the second byte in both.
          const int r = s.order == PackedOrder::Bgrx ? p[2] : p[0];
          const int b = s.order == PackedOrder::Bgrx ? p[0] : p[2];
          if (std::abs(r - want.r) > 1 || std::abs(p[1] - want.g) > 1 || std::abs(b - want.b) > 1) ++off;
        }
      }
      EXPECT_EQ(off, 0) << label(s, m) << ": pixels more than 1 away from the formula";
      EXPECT_EQ(out.touched_outside(), 0u) << label(s, m);
    }
  }
}

// Each vector kernel against the portable one, byte for byte.
class PackedRowKernel : public ::testing::TestWithParam<RowKernel> {};

// The portable kernel is left out because it is the reference the others are compared with.
INSTANTIATE_TEST_SUITE_P(Kernels, PackedRowKernel, ::testing::Values(RowKernel::Avx2, RowKernel::Avx512),
                         [](const auto& info) {
                           return std::string(info.param == RowKernel::Avx2 ? "Avx2" : "Avx512");
                         });

TEST_P(PackedRowKernel, GivesThePortableRowsBytes) {
  // The skip leaves the test body, so a processor without these instructions never executes them.
  if (!row_kernel_runs(GetParam())) GTEST_SKIP() << "this processor does not run the kernel";
  // Widths around the 32 and 64 pixels of a vector step, where the wider kernel hands the rest of
  // a row on to the narrower ones, odd sides, and a last row without its pair; rows that start
  // anywhere and rows that start on a cache line, which are streamed.
  std::vector<Shape> shapes;
  for (std::uint32_t width : {31u, 32u, 33u, 63u, 64u, 65u, 95u, 96u, 97u, 127u, 128u, 129u, 161u, 1920u}) {
    // The parity test swaps the plane layouts between the two lines, so a width is tried as both
    // I420 and NV12, and both layouts meet both byte orders. With 5 rows, the last luma row has a
    // chroma row to itself.
    shapes.push_back({RowScale::Same, width, 5, width % 2 == 0, PackedOrder::Bgrx});
    shapes.push_back({RowScale::Same, width, 4, width % 2 != 0, PackedOrder::Rgbx});
  }
  for (std::uint32_t width : {62u, 64u, 66u, 126u, 128u, 130u, 192u, 194u, 256u, 258u, 1920u}) {
    // These are picture widths, so the rows written are half as long: 62, 64 and 66 give 31, 32
    // and 33 pixels, again on both sides of a vector step.
    shapes.push_back({RowScale::Half, width, 6, false, width % 4 == 0 ? PackedOrder::Bgrx : PackedOrder::Rgbx});
    shapes.push_back({RowScale::Half, width, 4, true, width % 4 == 0 ? PackedOrder::Rgbx : PackedOrder::Bgrx});
  }
  for (const Shape& s : shapes) {
    for (const Matrix& m : kMatrices) {
      const RandomPicture picture(s.width, s.height, s.interleaved, s.width + 7 * s.height);
      // One unaligned reference serves both alignments, since pixels are compared by position and
      // not by address.
      const Canvas portable = convert(picture, s, m, RowKernel::Portable);
      for (std::uint32_t align : {0u, 64u}) {
        const Canvas wide = convert(picture, s, m, GetParam(), align);
        std::uint32_t differing = 0;
        for (std::uint32_t row = 0; row < portable.height(); ++row) {
          for (std::uint32_t x = 0; x < portable.width(); ++x) {
            // All four bytes count, including the unused one that the formula test does not look
            // at.
            if (std::memcmp(portable.pixel(x, row), wide.pixel(x, row), 4) != 0) ++differing;
          }
        }
        EXPECT_EQ(differing, 0u) << label(s, m) << (align != 0 ? ", aligned rows" : "");
        EXPECT_EQ(wide.touched_outside(), 0u) << label(s, m) << (align != 0 ? ", aligned rows" : "");
      }
    }
  }
}

TEST(PackedRows, TheFastestKernelIsOneThisProcessorRuns) {
  EXPECT_TRUE(row_kernel_runs(RowKernel::Portable));
  // The result depends on the machine: with AVX2 but no AVX-512, only the middle branch below is
  // checked.
  EXPECT_TRUE(row_kernel_runs(best_row_kernel()));
  // A kernel is passed over only for one this processor does not run.
  if (row_kernel_runs(RowKernel::Avx512)) {
    EXPECT_EQ(best_row_kernel(), RowKernel::Avx512);
  } else if (row_kernel_runs(RowKernel::Avx2)) {
    EXPECT_EQ(best_row_kernel(), RowKernel::Avx2);
  } else {
    EXPECT_EQ(best_row_kernel(), RowKernel::Portable);
  }
}

TEST(PackedRows, OnlyThePicturesOwnSizeAndExactlyHalfOfItAreTaken) {
  struct Case {
    std::uint32_t source_width, source_height, width, height;
    std::optional<RowScale> scale;
  };
  // An odd side has no exact half: 1921 / 2 also gives 960 in integers, yet must be refused. The
  // empty picture equals both its own size and its half, and still has no scale.
  const Case cases[] = {
      {1920, 1080, 1920, 1080, RowScale::Same}, {1921, 1081, 1921, 1081, RowScale::Same},
      {1920, 1080, 960, 540, RowScale::Half},   {3840, 2160, 1920, 1080, RowScale::Half},
      {1921, 1080, 960, 540, std::nullopt},     {1920, 1080, 960, 541, std::nullopt},
      {1920, 1080, 1280, 720, std::nullopt},    {1920, 1080, 3840, 2160, std::nullopt},
      {1920, 1080, 1920, 1079, std::nullopt},   {0, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_scale(c.source_width, c.source_height, c.width, c.height), c.scale)
        << c.source_width << "x" << c.source_height << " to " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace orvane::stream::presenter
