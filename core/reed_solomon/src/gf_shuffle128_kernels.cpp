// Byte-shuffle family on 128-bit registers (SSSE3): c * x from two 16-entry nibble tables.
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

// Multiplies 16 bytes at a time by a GF(2^8) constant without GFNI. Multiplication distributes
// over XOR, so split cuts each byte into two nibbles, mul looks up each nibble's product in a
// register-sized table, and the XOR of both is the full product.
#define CORE_GF_TARGET __attribute__((target("ssse3")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr size_t W = 16;
  static constexpr size_t kPrep = 32;
  static constexpr int kRows = 6;
  static constexpr int kUnroll = 1;
  static constexpr int kUnrollFew = 2;
  static constexpr int kChunk = 64;
  static constexpr bool kMasked = false;
  struct X {
    V lo, hi;
  };
  struct C {
    V lo, hi;
  };
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  CORE_GF_TARGET static V zero() { return _mm_setzero_si128(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm_xor_si128(a, b); }
  // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the mask
  // removes: 0xAB gives lo 0x0B and hi 0x0A.
  CORE_GF_TARGET static X split(V x) {
    const V mask = _mm_set1_epi8(0x0F);
    return {_mm_and_si128(x, mask), _mm_and_si128(_mm_srli_epi16(x, 4), mask)};
  }
  static const uint8_t* expanded(uint8_t c) { return kGf.nibbles[c].data(); }
  CORE_GF_TARGET static C coef(const uint8_t* p) { return {load(p), load(p + 16)}; }
  // Masked indices stay in 0 to 15, so the shuffle never zeroes a byte on a set top bit. For c = 2
  // and x = 0x93 the tables give 0x06 and 0x3D, whose XOR is 0x3B.
  CORE_GF_TARGET static V mul(const X& x, const C& c) {
    return _mm_xor_si128(_mm_shuffle_epi8(c.lo, x.lo), _mm_shuffle_epi8(c.hi, x.hi));
  }
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) { return _mm_xor_si128(acc, mul(x, c)); }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfShuffle128Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                              static_cast<int32_t>(Ops::W), "shuffle-128"};

}  // namespace core_rs
