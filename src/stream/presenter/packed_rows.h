#pragma once
// Conversion of a 4:2:0 picture to packed 32-bit pixels at the picture's own size or at exactly
// half of it, without libswscale's general scaler: a stream shown full screen at its own
// resolution, or on a screen of half its resolution, takes one of these two shapes, and the
// general scaler costs several times more for them. Halving averages each 2 x 2 block of luma,
// which is then matched by the chroma plane's own resolution.

#include <cstdint>
#include <optional>

#include "stream/presenter/packed_target.h"

namespace orvane::stream::presenter {

// A colour matrix and range as fixed-point factors (4096 is 1.0) of the luma above its black
// level and of the chroma around 128.
struct ColourFactors {
  std::int16_t black = 0;  // the luma of black: 16 in limited range, 0 in full range
  std::int16_t luma = 0;
  std::int16_t red_v = 0;
  std::int16_t green_u = 0;
  std::int16_t green_v = 0;
  std::int16_t blue_u = 0;
};

ColourFactors colour_factors(bool bt709, bool full_range);

// A picture's planes. `u` and `v` are one plane of U, V pairs when `interleaved` (NV12).
struct SourcePlanes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::uint32_t y_stride = 0;
  std::uint32_t chroma_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interleaved = false;
};

enum class RowScale : std::uint8_t { Same, Half };

// The scale that takes the picture to the target, when it is one of the two.
std::optional<RowScale> row_scale(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                                  std::uint32_t height);

// The portable kernel is the reference: the others give its bytes.
enum class RowKernel : std::uint8_t { Portable, Avx2, Avx512 };

// Whether this processor runs the kernel: AVX-512 takes its F, BW and VBMI parts.
bool row_kernel_runs(RowKernel kernel);

// The fastest kernel this processor runs.
RowKernel best_row_kernel();

// Fills the target, whose size is the picture's at `scale`, with a kernel this processor runs. All
// kernels give the same bytes.
void convert_rows(const SourcePlanes& source, const ColourFactors& factors, RowScale scale, const PackedTarget& target,
                  RowKernel kernel);

}  // namespace orvane::stream::presenter
