// The AVX-512 kernel: the AVX2 kernel's arithmetic on 64 pixels a step, with VBMI's byte permute
// taking each sample straight from its loaded bytes to its 16-bit lane. That permute places every
// lane where the final in-lane interleaving of the channels wants it, so the kernel needs no other
// reordering, and a chroma sample is read once into each of the lanes of the pixels it serves.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "stream/presenter/packed_row_steps.h"

namespace orvane::stream::presenter::row_steps {
namespace {

#define ORVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

// Packing two registers of 16-bit lanes to bytes, then unpacking bytes and words with the alpha,
// works within 128-bit quarters. For the 64 pixels of a step to come out in order, lane k of the
// first register holds pixel `store_order(k)` and lane k of the second pixel 32 + store_order(k):
// quarter q of the first holds pixels 4q..4q+3 and 16 + 4q..16 + 4q + 3.
constexpr unsigned store_order(unsigned lane) {
  return 16 * ((lane % 8) / 4) + 4 * (lane / 8) + lane % 4;
}

struct alignas(64) ByteIndex {
  std::uint8_t bytes[64];
};

// A permute that puts byte `pick(store_order(k))` of its source in the top byte of lane k.
template <typename Pick>
constexpr ByteIndex top_bytes(Pick pick) {
  ByteIndex index{};
  for (unsigned lane = 0; lane < 32; ++lane) index.bytes[2 * lane + 1] = std::uint8_t(pick(store_order(lane)));
  return index;
}

// Luma of a step, for each register.
constexpr ByteIndex kLuma[2] = {top_bytes([](unsigned p) { return p; }), top_bytes([](unsigned p) { return 32 + p; })};
// A row's chroma: planar, each sample serving two pixels, then interleaved pairs.
constexpr ByteIndex kSameChroma[2] = {top_bytes([](unsigned p) { return p / 2; }),
                                      top_bytes([](unsigned p) { return 16 + p / 2; })};
constexpr ByteIndex kSamePairs[2][2] = {
    {top_bytes([](unsigned p) { return p / 2 * 2; }), top_bytes([](unsigned p) { return 32 + p / 2 * 2; })},
    {top_bytes([](unsigned p) { return p / 2 * 2 + 1; }), top_bytes([](unsigned p) { return 32 + p / 2 * 2 + 1; })}};
// A halved row's chroma, one sample a pixel; the pairs are read 64 bytes for each register.
constexpr ByteIndex kHalfChroma[2] = {top_bytes([](unsigned p) { return p; }),
                                      top_bytes([](unsigned p) { return 32 + p; })};
constexpr ByteIndex kHalfPairs[2] = {top_bytes([](unsigned p) { return 2 * p; }),
                                     top_bytes([](unsigned p) { return 2 * p + 1; })};

constexpr __mmask64 kTopBytes = 0xAAAAAAAAAAAAAAAAull;

struct Factors {
  __m512i luma, red_v, green_u, green_v, blue_u, offset, flip, alpha;
};

ORVANE_AVX512 Factors factors(const ColourFactors& f) {
  return {_mm512_set1_epi16(f.luma),    _mm512_set1_epi16(f.red_v),  _mm512_set1_epi16(f.green_u),
          _mm512_set1_epi16(f.green_v), _mm512_set1_epi16(f.blue_u), _mm512_set1_epi16(std::int16_t(chroma_offset(f))),
          _mm512_set1_epi8(char(0x80)), _mm512_set1_epi8(char(0xFF))};
}

ORVANE_AVX512 __m512i index(const ByteIndex& i) {
  return _mm512_load_si512(i.bytes);
}

ORVANE_AVX512 __m512i top_permute(const ByteIndex& i, __m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(kTopBytes, index(i), bytes);
}

// The source was just written by the decoder's threads, its lines are in their cores' caches,
// and the hardware's prefetcher stops at each page: the next step's line is asked for now, a row
// ahead.
ORVANE_AVX512 void ahead(const std::uint8_t* at, std::ptrdiff_t distance) {
  _mm_prefetch(reinterpret_cast<const char*>(at + distance), _MM_HINT_T0);
}

ORVANE_AVX512 __m512i load(const std::uint8_t* at) {
  return _mm512_loadu_si512(at);
}

// 32 bytes into the low half; the permutes read no further.
ORVANE_AVX512 __m512i load_half(const std::uint8_t* at) {
  return _mm512_maskz_loadu_epi8(0xFFFFFFFFull, at);
}

struct Chroma {
  __m512i red, green, blue;
};

// From samples flipped around 128 in the top byte: the chroma terms in sixteenths, with the
// offset in them.
ORVANE_AVX512 Chroma chroma(__m512i u_top, __m512i v_top, const Factors& f) {
  const __m512i cu = _mm512_srai_epi16(u_top, 1);
  const __m512i cv = _mm512_srai_epi16(v_top, 1);
  return {_mm512_add_epi16(_mm512_mulhrs_epi16(cv, f.red_v), f.offset),
          _mm512_sub_epi16(f.offset,
                           _mm512_add_epi16(_mm512_mulhrs_epi16(cu, f.green_u), _mm512_mulhrs_epi16(cv, f.green_v))),
          _mm512_add_epi16(_mm512_mulhrs_epi16(cu, f.blue_u), f.offset)};
}

ORVANE_AVX512 __m512i channel(__m512i first, __m512i second) {
  return _mm512_packus_epi16(_mm512_srai_epi16(first, 4), _mm512_srai_epi16(second, 4));
}

ORVANE_AVX512 void put(std::uint8_t* out, __m512i bytes) {
  if ((reinterpret_cast<std::uintptr_t>(out) & 63) == 0) {
    // The window's pixels are read next by the X server, not by us: past our caches, a whole line
    // at a time, with no read of the line first.
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out), bytes);
  } else {
    _mm512_storeu_si512(out, bytes);
  }
}

// 64 pixels from two registers of luma in store order and the chroma of each.
ORVANE_AVX512 void pixels(__m512i y_first, __m512i y_second, const Chroma& first, const Chroma& second,
                          std::uint8_t* out, const Factors& f, PackedOrder order) {
  const __m512i red = channel(_mm512_add_epi16(y_first, first.red), _mm512_add_epi16(y_second, second.red));
  const __m512i green = channel(_mm512_add_epi16(y_first, first.green), _mm512_add_epi16(y_second, second.green));
  const __m512i blue = channel(_mm512_add_epi16(y_first, first.blue), _mm512_add_epi16(y_second, second.blue));
  const __m512i low = order == PackedOrder::Bgrx ? blue : red;
  const __m512i high = order == PackedOrder::Bgrx ? red : blue;
  const __m512i ab_low = _mm512_unpacklo_epi8(low, green);
  const __m512i ab_high = _mm512_unpackhi_epi8(low, green);
  const __m512i cd_low = _mm512_unpacklo_epi8(high, f.alpha);
  const __m512i cd_high = _mm512_unpackhi_epi8(high, f.alpha);
  put(out, _mm512_unpacklo_epi16(ab_low, cd_low));
  put(out + 64, _mm512_unpackhi_epi16(ab_low, cd_low));
  put(out + 128, _mm512_unpacklo_epi16(ab_high, cd_high));
  put(out + 192, _mm512_unpackhi_epi16(ab_high, cd_high));
}

// A sample in the top byte of a lane, multiplied high, is the sample times the factor over 256.
ORVANE_AVX512 void same_row(const std::uint8_t* y, const Chroma& first, const Chroma& second, std::uint8_t* out,
                            const Factors& f, PackedOrder order) {
  const __m512i bytes = load(y);
  pixels(_mm512_mulhi_epu16(top_permute(kLuma[0], bytes), f.luma),
         _mm512_mulhi_epu16(top_permute(kLuma[1], bytes), f.luma), first, second, out, f, order);
}

// 32 2 x 2 block lumas in store order. The sums of pixel pairs come in order, four pixels to a
// quadword, and are moved to store order as quadwords.
ORVANE_AVX512 __m512i block_luma(const std::uint8_t* y0, const std::uint8_t* y1, const Factors& f) {
  const __m512i ones = _mm512_set1_epi8(1);
  const __m512i sum = _mm512_add_epi16(_mm512_maddubs_epi16(load(y0), ones), _mm512_maddubs_epi16(load(y1), ones));
  const __m512i ordered = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), sum);
  // The sum of four keeps its two extra bits below the top byte.
  return _mm512_mulhi_epu16(_mm512_slli_epi16(ordered, 6), f.luma);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::uint32_t same_rows_avx512(
    const SameRows& rows, std::uint32_t width, bool interleaved, const ColourFactors& factors_in, PackedOrder order) {
  const Factors f = factors(factors_in);
  std::uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    Chroma first, second;
    if (interleaved) {
      const __m512i pairs = _mm512_xor_si512(load(rows.u + x), f.flip);
      first = chroma(top_permute(kSamePairs[0][0], pairs), top_permute(kSamePairs[1][0], pairs), f);
      second = chroma(top_permute(kSamePairs[0][1], pairs), top_permute(kSamePairs[1][1], pairs), f);
    } else {
      const __m512i u = _mm512_xor_si512(load_half(rows.u + x / 2), f.flip);
      const __m512i v = _mm512_xor_si512(load_half(rows.v + x / 2), f.flip);
      first = chroma(top_permute(kSameChroma[0], u), top_permute(kSameChroma[0], v), f);
      second = chroma(top_permute(kSameChroma[1], u), top_permute(kSameChroma[1], v), f);
    }
    ahead(rows.y0 + x, rows.luma_ahead);
    if (rows.y1 != nullptr) ahead(rows.y1 + x, rows.luma_ahead);
    if (interleaved) {
      ahead(rows.u + x, rows.chroma_ahead);
    } else {
      ahead(rows.u + x / 2, rows.chroma_ahead);
      ahead(rows.v + x / 2, rows.chroma_ahead);
    }
    same_row(rows.y0 + x, first, second, rows.out0 + 4 * x, f, order);
    if (rows.y1 != nullptr) same_row(rows.y1 + x, first, second, rows.out1 + 4 * x, f, order);
  }
  return x;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::uint32_t half_row_avx512(
    const HalfRow& row, std::uint32_t width, bool interleaved, const ColourFactors& factors_in, PackedOrder order) {
  const Factors f = factors(factors_in);
  std::uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    Chroma first, second;
    if (interleaved) {
      const __m512i low = _mm512_xor_si512(load(row.u + 2 * x), f.flip);
      const __m512i high = _mm512_xor_si512(load(row.u + 2 * x + 64), f.flip);
      first = chroma(top_permute(kHalfPairs[0], low), top_permute(kHalfPairs[1], low), f);
      second = chroma(top_permute(kHalfPairs[0], high), top_permute(kHalfPairs[1], high), f);
    } else {
      const __m512i u = _mm512_xor_si512(load(row.u + x), f.flip);
      const __m512i v = _mm512_xor_si512(load(row.v + x), f.flip);
      first = chroma(top_permute(kHalfChroma[0], u), top_permute(kHalfChroma[0], v), f);
      second = chroma(top_permute(kHalfChroma[1], u), top_permute(kHalfChroma[1], v), f);
    }
    for (std::uint32_t line = 0; line < 128; line += 64) {
      ahead(row.y0 + 2 * x + line, row.luma_ahead);
      ahead(row.y1 + 2 * x + line, row.luma_ahead);
      ahead(interleaved ? row.u + 2 * x + line : (line == 0 ? row.u : row.v) + x, row.chroma_ahead);
    }
    pixels(block_luma(row.y0 + 2 * x, row.y1 + 2 * x, f), block_luma(row.y0 + 2 * x + 64, row.y1 + 2 * x + 64, f),
           first, second, row.out + 4 * x, f, order);
  }
  return x;
}

#undef ORVANE_AVX512

}  // namespace orvane::stream::presenter::row_steps
