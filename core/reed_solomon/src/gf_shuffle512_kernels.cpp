// Byte-shuffle family on 512-bit registers. VPSHUFB on 512 bits is an AVX512BW instruction, so this family
// needs AVX512BW as well as AVX512F.
// GCC 12 warns about the placeholder operand inside _mm512_broadcast_i32x4 itself (as "may be" or,
// once the broadcast is inlined into a kernel whose coefficients come straight from the tables, as
// "is" uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

#define CORE_GF_TARGET __attribute__((target("avx512f,avx512bw")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m512i;
  static constexpr size_t W = 64;
  static constexpr size_t kPrep = 32;
  static constexpr int kRows = 8;
  static constexpr int kUnroll = 2;
  static constexpr int kUnrollFew = 4;
  static constexpr int kChunk = 64;
  static constexpr bool kMasked = true;
  struct X {
    V lo, hi;
  };
  struct C {
    V lo, hi;
  };
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  // Masked-off bytes are neither read nor written, so a partial vector at the end of a buffer stays
  // inside it (the processor suppresses faults there).
  CORE_GF_TARGET static __mmask64 first(size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
  CORE_GF_TARGET static V load_first(const uint8_t* p, size_t n) { return _mm512_maskz_loadu_epi8(first(n), p); }
  CORE_GF_TARGET static void store_first(uint8_t* p, V v, size_t n) { _mm512_mask_storeu_epi8(p, first(n), v); }
  CORE_GF_TARGET static V zero() { return _mm512_setzero_si512(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
  CORE_GF_TARGET static X split(V x) {
    const V mask = _mm512_set1_epi8(0x0F);
    return {_mm512_and_si512(x, mask), _mm512_and_si512(_mm512_srli_epi16(x, 4), mask)};
  }
  static const uint8_t* expanded(uint8_t c) { return kGf.nibbles[c].data(); }
  CORE_GF_TARGET static C coef(const uint8_t* p) {
    return {_mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)))};
  }
  CORE_GF_TARGET static V mul(const X& x, const C& c) {
    return _mm512_xor_si512(_mm512_shuffle_epi8(c.lo, x.lo), _mm512_shuffle_epi8(c.hi, x.hi));
  }
  // Three-way XOR in one instruction.
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) {
    return _mm512_ternarylogic_epi64(acc, _mm512_shuffle_epi8(c.lo, x.lo), _mm512_shuffle_epi8(c.hi, x.hi), 0x96);
  }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfShuffle512Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                              static_cast<int32_t>(Ops::W), "shuffle-512"};

}  // namespace core_rs
