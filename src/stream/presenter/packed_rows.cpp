#include "stream/presenter/packed_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "stream/presenter/packed_row_steps.h"

namespace orvane::stream::presenter {
namespace {

using row_steps::HalfRow;
using row_steps::SameRows;

// The arithmetic, shared by all kernels so that they give the same bytes. Colour is carried in
// sixteenths in signed 16-bit values. Luma is an unsigned high multiply of the sample in the top
// byte; chroma a rounding high multiply of the sample around 128 in the top bits. The luma's
// black level and the final rounding are folded into the chroma terms, which each serve several
// pixels; a channel is the sum shifted down and clamped. Every intermediate fits in 16 bits.
int multiply_high(int value, int factor) {
  return (value * factor + 0x4000) >> 15;
}

std::uint8_t channel(int sixteenths) {
  return std::uint8_t(std::clamp(sixteenths >> 4, 0, 255));
}

struct Chroma {
  int red, green, blue;  // in sixteenths, added to the luma
};

Chroma chroma(int u, int v, const ColourFactors& f) {
  const int cu = (u - 128) << 7;
  const int cv = (v - 128) << 7;
  const int offset = row_steps::chroma_offset(f);
  return {multiply_high(cv, f.red_v) + offset, offset - (multiply_high(cu, f.green_u) + multiply_high(cv, f.green_v)),
          multiply_high(cu, f.blue_u) + offset};
}

int luma(int y, const ColourFactors& f) {
  return (y * f.luma) >> 8;
}

// The sum of a 2 x 2 block keeps its two extra bits.
int block_luma(int sum, const ColourFactors& f) {
  return (sum * f.luma) >> 10;
}

void put(std::uint8_t* out, int y, const Chroma& c, PackedOrder order) {
  const std::uint8_t red = channel(y + c.red);
  const std::uint8_t green = channel(y + c.green);
  const std::uint8_t blue = channel(y + c.blue);
  out[0] = order == PackedOrder::Bgrx ? blue : red;
  out[1] = green;
  out[2] = order == PackedOrder::Bgrx ? red : blue;
  out[3] = 0xFF;
}

Chroma chroma_at(const std::uint8_t* u, const std::uint8_t* v, bool interleaved, std::uint32_t x,
                 const ColourFactors& f) {
  return interleaved ? chroma(u[2 * x], u[2 * x + 1], f) : chroma(u[x], v[x], f);
}

void same_rows_portable(const SameRows& rows, std::uint32_t x, std::uint32_t width, bool interleaved,
                        const ColourFactors& f, PackedOrder order) {
  for (; x < width; ++x) {
    const Chroma c = chroma_at(rows.u, rows.v, interleaved, x / 2, f);
    put(rows.out0 + 4 * x, luma(rows.y0[x], f), c, order);
    if (rows.y1 != nullptr) put(rows.out1 + 4 * x, luma(rows.y1[x], f), c, order);
  }
}

void half_row_portable(const HalfRow& row, std::uint32_t x, std::uint32_t width, bool interleaved,
                       const ColourFactors& f, PackedOrder order) {
  for (; x < width; ++x) {
    const int sum = row.y0[2 * x] + row.y0[2 * x + 1] + row.y1[2 * x] + row.y1[2 * x + 1];
    put(row.out + 4 * x, block_luma(sum, f), chroma_at(row.u, row.v, interleaved, x, f), order);
  }
}

// The AVX2 kernel takes 32 pixels a step. Packing two registers of 16-bit lanes to bytes and
// interleaving the channels to pixels both work within 128-bit halves; for the pixels to come out
// in order with no crossing at the end, the channels are computed in "store order": the first
// register holds pixels 0-3, 8-11 | 4-7, 12-15, the second 16-19, 24-27 | 20-23, 28-31. The
// samples are put in that order with one crossing permute each on the way in.
struct Avx2Factors {
  __m256i luma, red_v, green_u, green_v, blue_u, offset, c128, alpha;
};

__attribute__((target("avx2"), always_inline)) inline Avx2Factors avx2_factors(const ColourFactors& f) {
  return {_mm256_set1_epi16(f.luma),    _mm256_set1_epi16(f.red_v),
          _mm256_set1_epi16(f.green_u), _mm256_set1_epi16(f.green_v),
          _mm256_set1_epi16(f.blue_u),  _mm256_set1_epi16(std::int16_t(row_steps::chroma_offset(f))),
          _mm256_set1_epi16(128),       _mm256_set1_epi8(char(0xFF))};
}

// Sixteen 16-bit lanes in order, as dword pairs, to store order's halves: 0-3, 8-11 | 4-7, 12-15.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_pairs_to_store_order(__m256i lanes) {
  return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

struct Avx2Chroma {
  __m256i red, green, blue;
};

__attribute__((target("avx2"), always_inline)) inline Avx2Chroma avx2_chroma(__m256i u, __m256i v,
                                                                             const Avx2Factors& f) {
  const __m256i cu = _mm256_slli_epi16(_mm256_sub_epi16(u, f.c128), 7);
  const __m256i cv = _mm256_slli_epi16(_mm256_sub_epi16(v, f.c128), 7);
  return {_mm256_add_epi16(_mm256_mulhrs_epi16(cv, f.red_v), f.offset),
          _mm256_sub_epi16(f.offset,
                           _mm256_add_epi16(_mm256_mulhrs_epi16(cu, f.green_u), _mm256_mulhrs_epi16(cv, f.green_v))),
          _mm256_add_epi16(_mm256_mulhrs_epi16(cu, f.blue_u), f.offset)};
}

// Sixteen chroma pairs from pair `x` on, each lane moved by `order` (a dword permute).
__attribute__((target("avx2"), always_inline)) inline Avx2Chroma avx2_chroma_at(const std::uint8_t* u,
                                                                                const std::uint8_t* v, bool interleaved,
                                                                                std::uint32_t x, __m256i order,
                                                                                const Avx2Factors& f) {
  if (interleaved) {
    const __m256i pairs =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 2 * x)), order);
    return avx2_chroma(_mm256_and_si256(pairs, _mm256_set1_epi16(0xFF)), _mm256_srli_epi16(pairs, 8), f);
  }
  const __m256i us = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)));
  const __m256i vs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)));
  return avx2_chroma(_mm256_permutevar8x32_epi32(us, order), _mm256_permutevar8x32_epi32(vs, order), f);
}

// One channel of 32 pixels in store order, from two registers of sixteenths, to bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_channel(__m256i first, __m256i second) {
  return _mm256_packus_epi16(_mm256_srai_epi16(first, 4), _mm256_srai_epi16(second, 4));
}

__attribute__((target("avx2"), always_inline)) inline void avx2_store(std::uint8_t* out, __m256i red, __m256i green,
                                                                      __m256i blue, const Avx2Factors& f,
                                                                      PackedOrder order) {
  const __m256i first = order == PackedOrder::Bgrx ? blue : red;
  const __m256i third = order == PackedOrder::Bgrx ? red : blue;
  const __m256i ab_low = _mm256_unpacklo_epi8(first, green);
  const __m256i ab_high = _mm256_unpackhi_epi8(first, green);
  const __m256i cd_low = _mm256_unpacklo_epi8(third, f.alpha);
  const __m256i cd_high = _mm256_unpackhi_epi8(third, f.alpha);
  auto* to = reinterpret_cast<__m256i*>(out);
  if ((reinterpret_cast<std::uintptr_t>(out) & 31) == 0) {
    _mm256_stream_si256(to, _mm256_unpacklo_epi16(ab_low, cd_low));
    _mm256_stream_si256(to + 1, _mm256_unpackhi_epi16(ab_low, cd_low));
    _mm256_stream_si256(to + 2, _mm256_unpacklo_epi16(ab_high, cd_high));
    _mm256_stream_si256(to + 3, _mm256_unpackhi_epi16(ab_high, cd_high));
  } else {
    _mm256_storeu_si256(to, _mm256_unpacklo_epi16(ab_low, cd_low));
    _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi16(ab_low, cd_low));
    _mm256_storeu_si256(to + 2, _mm256_unpacklo_epi16(ab_high, cd_high));
    _mm256_storeu_si256(to + 3, _mm256_unpackhi_epi16(ab_high, cd_high));
  }
}

__attribute__((target("avx2"), always_inline)) inline void avx2_pixels(__m256i y_first, __m256i y_second,
                                                                       const Avx2Chroma& first,
                                                                       const Avx2Chroma& second, std::uint8_t* out,
                                                                       const Avx2Factors& f, PackedOrder order) {
  avx2_store(out, avx2_channel(_mm256_add_epi16(y_first, first.red), _mm256_add_epi16(y_second, second.red)),
             avx2_channel(_mm256_add_epi16(y_first, first.green), _mm256_add_epi16(y_second, second.green)),
             avx2_channel(_mm256_add_epi16(y_first, first.blue), _mm256_add_epi16(y_second, second.blue)), f, order);
}

__attribute__((target("avx2"), always_inline)) inline void avx2_same_row(const std::uint8_t* y, const Avx2Chroma& first,
                                                                         const Avx2Chroma& second, std::uint8_t* out,
                                                                         __m256i spread, const Avx2Factors& f,
                                                                         PackedOrder order) {
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), spread);
  // Unpacked above a zero byte, each sample is already in its lane's top byte.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y_first = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, bytes), f.luma);
  const __m256i y_second = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, bytes), f.luma);
  avx2_pixels(y_first, y_second, first, second, out, f, order);
}

// As in the AVX-512 kernel: the source lines of the next step, a row ahead, are asked for now,
// because the decoder's threads hold them and the prefetcher stops at each page.
__attribute__((target("avx2"), always_inline)) inline void avx2_ahead(const std::uint8_t* at, std::ptrdiff_t distance) {
  _mm_prefetch(reinterpret_cast<const char*>(at + distance), _MM_HINT_T0);
}

__attribute__((target("avx2"))) std::uint32_t same_rows_avx2(const SameRows& rows, std::uint32_t x, std::uint32_t width,
                                                             bool interleaved, const Avx2Factors& f,
                                                             PackedOrder order) {
  // Luma's dwords 0, 2, 4, 6 | 1, 3, 5, 7 unpack to store order; chroma, which is doubled, takes
  // the same permute of its pairs.
  const __m256i spread = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (; x + 32 <= width; x += 32) {
    avx2_ahead(rows.y0 + x, rows.luma_ahead);
    if (rows.y1 != nullptr) avx2_ahead(rows.y1 + x, rows.luma_ahead);
    avx2_ahead(rows.u + (interleaved ? x : x / 2), rows.chroma_ahead);
    if (!interleaved) avx2_ahead(rows.v + x / 2, rows.chroma_ahead);
    const Avx2Chroma c = avx2_chroma_at(rows.u, rows.v, interleaved, x / 2, spread, f);
    const Avx2Chroma first{_mm256_unpacklo_epi16(c.red, c.red), _mm256_unpacklo_epi16(c.green, c.green),
                           _mm256_unpacklo_epi16(c.blue, c.blue)};
    const Avx2Chroma second{_mm256_unpackhi_epi16(c.red, c.red), _mm256_unpackhi_epi16(c.green, c.green),
                            _mm256_unpackhi_epi16(c.blue, c.blue)};
    avx2_same_row(rows.y0 + x, first, second, rows.out0 + 4 * x, spread, f, order);
    if (rows.y1 != nullptr) avx2_same_row(rows.y1 + x, first, second, rows.out1 + 4 * x, spread, f, order);
  }
  return x;
}

// Sixteen 2 x 2 block lumas in order.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_block_luma(const std::uint8_t* y0,
                                                                              const std::uint8_t* y1,
                                                                              const Avx2Factors& f) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i top = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)), ones);
  const __m256i bottom = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)), ones);
  return _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_add_epi16(top, bottom), 6), f.luma);
}

__attribute__((target("avx2"))) std::uint32_t half_row_avx2(const HalfRow& row, std::uint32_t x, std::uint32_t width,
                                                            bool interleaved, const Avx2Factors& f, PackedOrder order) {
  const __m256i pairs = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (; x + 32 <= width; x += 32) {
    avx2_ahead(row.y0 + 2 * x, row.luma_ahead);
    avx2_ahead(row.y1 + 2 * x, row.luma_ahead);
    avx2_ahead(row.u + (interleaved ? 2 * x : x), row.chroma_ahead);
    if (!interleaved) avx2_ahead(row.v + x, row.chroma_ahead);
    const __m256i y_first = avx2_pairs_to_store_order(avx2_block_luma(row.y0 + 2 * x, row.y1 + 2 * x, f));
    const __m256i y_second = avx2_pairs_to_store_order(avx2_block_luma(row.y0 + 2 * x + 32, row.y1 + 2 * x + 32, f));
    avx2_pixels(y_first, y_second, avx2_chroma_at(row.u, row.v, interleaved, x, pairs, f),
                avx2_chroma_at(row.u, row.v, interleaved, x + 16, pairs, f), row.out + 4 * x, f, order);
  }
  return x;
}

std::int16_t fixed(double factor) {
  return std::int16_t(std::lround(factor * 4096.0));
}

}  // namespace

ColourFactors colour_factors(bool bt709, bool full_range) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double luma = full_range ? 1.0 : 255.0 / 219.0;
  const double chroma = full_range ? 1.0 : 255.0 / 224.0;
  ColourFactors f;
  f.black = full_range ? 0 : 16;
  f.luma = fixed(luma);
  f.red_v = fixed(2.0 * (1.0 - kr) * chroma);
  f.green_u = fixed(2.0 * kb * (1.0 - kb) / kg * chroma);
  f.green_v = fixed(2.0 * kr * (1.0 - kr) / kg * chroma);
  f.blue_u = fixed(2.0 * (1.0 - kb) * chroma);
  return f;
}

std::optional<RowScale> row_scale(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                                  std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  if (width == source_width && height == source_height) return RowScale::Same;
  if (std::uint64_t(width) * 2 == source_width && std::uint64_t(height) * 2 == source_height) return RowScale::Half;
  return std::nullopt;
}

bool row_kernel_runs(RowKernel kernel) {
  switch (kernel) {
    case RowKernel::Portable: return true;
    case RowKernel::Avx2: return __builtin_cpu_supports("avx2");
    case RowKernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
}

RowKernel best_row_kernel() {
  for (RowKernel kernel : {RowKernel::Avx512, RowKernel::Avx2}) {
    if (row_kernel_runs(kernel)) return kernel;
  }
  return RowKernel::Portable;
}

namespace {

// All kernels walk the rows alike: the AVX-512 steps where chosen, the AVX2 steps from where they
// stop, the portable rows to the row's end. `wide` is null for the portable kernel.
void walk_rows(const SourcePlanes& source, const ColourFactors& factors, RowScale scale, const PackedTarget& target,
               const Avx2Factors* wide, bool avx512) {
  auto chroma_row = [&](std::uint32_t row, const std::uint8_t* plane) {
    return plane == nullptr ? nullptr : plane + std::size_t(row) * source.chroma_stride;
  };
  auto luma_row = [&](std::uint32_t row) { return source.y + std::size_t(row) * source.y_stride; };
  auto out_row = [&](std::uint32_t row) { return target.pixels + std::size_t(row) * target.pitch; };
  if (scale == RowScale::Same) {
    for (std::uint32_t row = 0; row < target.height; row += 2) {
      const bool pair = row + 1 < target.height;
      const SameRows rows{luma_row(row),
                          pair ? luma_row(row + 1) : nullptr,
                          chroma_row(row / 2, source.u),
                          chroma_row(row / 2, source.v),
                          out_row(row),
                          pair ? out_row(row + 1) : nullptr,
                          row + 2 < target.height ? 2 * std::ptrdiff_t(source.y_stride) : 0,
                          row + 2 < target.height ? std::ptrdiff_t(source.chroma_stride) : 0};
      std::uint32_t done =
          avx512 ? row_steps::same_rows_avx512(rows, target.width, source.interleaved, factors, target.order) : 0;
      if (wide != nullptr) done = same_rows_avx2(rows, done, target.width, source.interleaved, *wide, target.order);
      same_rows_portable(rows, done, target.width, source.interleaved, factors, target.order);
    }
    return;
  }
  for (std::uint32_t row = 0; row < target.height; ++row) {
    const bool next = row + 1 < target.height;
    const HalfRow half{luma_row(2 * row),
                       luma_row(2 * row + 1),
                       chroma_row(row, source.u),
                       chroma_row(row, source.v),
                       out_row(row),
                       next ? 2 * std::ptrdiff_t(source.y_stride) : 0,
                       next ? std::ptrdiff_t(source.chroma_stride) : 0};
    std::uint32_t done =
        avx512 ? row_steps::half_row_avx512(half, target.width, source.interleaved, factors, target.order) : 0;
    if (wide != nullptr) done = half_row_avx2(half, done, target.width, source.interleaved, *wide, target.order);
    half_row_portable(half, done, target.width, source.interleaved, factors, target.order);
  }
}

__attribute__((target("avx2"))) void walk_rows_wide(const SourcePlanes& source, const ColourFactors& factors,
                                                    RowScale scale, const PackedTarget& target, bool avx512) {
  const Avx2Factors wide = avx2_factors(factors);
  walk_rows(source, factors, scale, target, &wide, avx512);
  // Streamed stores are weakly ordered: they are all done before the pixels are handed on.
  _mm_sfence();
}

}  // namespace

void convert_rows(const SourcePlanes& source, const ColourFactors& factors, RowScale scale, const PackedTarget& target,
                  RowKernel kernel) {
  if (kernel == RowKernel::Portable) {
    walk_rows(source, factors, scale, target, nullptr, false);
  } else {
    walk_rows_wide(source, factors, scale, target, kernel == RowKernel::Avx512);
  }
}

}  // namespace orvane::stream::presenter
