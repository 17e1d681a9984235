#pragma once
// What the kernels of packed_rows share: the rows of one step and the kernels' entry points. Each
// vector kernel converts whole steps from the row's start and says how far it got; a narrower
// kernel goes on from there, the portable one last.

#include <cstddef>
#include <cstdint>

#include "stream/presenter/packed_rows.h"

namespace orvane::stream::presenter::row_steps {

// One chroma row's luma rows at their own size; `y1` and `out1` are null for a last odd row. The
// rows of the next step lie `luma_ahead` and `chroma_ahead` bytes further on (0 for the last).
struct SameRows {
  const std::uint8_t* y0;
  const std::uint8_t* y1;
  const std::uint8_t* u;
  const std::uint8_t* v;
  std::uint8_t* out0;
  std::uint8_t* out1;
  std::ptrdiff_t luma_ahead = 0;
  std::ptrdiff_t chroma_ahead = 0;
};

// One output row of a halved picture, with the distances to the next one's rows as above.
struct HalfRow {
  const std::uint8_t* y0;
  const std::uint8_t* y1;
  const std::uint8_t* u;
  const std::uint8_t* v;
  std::uint8_t* out;
  std::ptrdiff_t luma_ahead = 0;
  std::ptrdiff_t chroma_ahead = 0;
};

// The luma of black in sixteenths, taken off with the final rounding in every chroma term.
inline int chroma_offset(const ColourFactors& f) {
  return 8 - ((f.black * f.luma + 128) >> 8);
}

// The AVX-512 (BW, VBMI) kernel, 64 pixels a step; only for a processor that has it.
std::uint32_t same_rows_avx512(const SameRows& rows, std::uint32_t width, bool interleaved, const ColourFactors& f,
                               PackedOrder order);
std::uint32_t half_row_avx512(const HalfRow& row, std::uint32_t width, bool interleaved, const ColourFactors& f,
                              PackedOrder order);

}  // namespace orvane::stream::presenter::row_steps
