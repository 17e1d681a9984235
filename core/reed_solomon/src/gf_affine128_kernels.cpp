// Affine family on 128-bit registers (GFNI): c * x as one GF2P8AFFINEQB with c's bit matrix.
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

// Multiplies 16 bytes at a time by a GF(2^8) constant and publishes the kernels built on that. A
// coefficient goes from expanded, which points at its 8-byte matrix, through coef, which copies
// the matrix into both 64-bit lanes, to mul and muladd. The attribute enables SSSE3 and GFNI for
// single functions, so the kernels may run only where affine128 in gf_select.cpp has found both.
#define CORE_GF_TARGET __attribute__((target("ssse3,gfni")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr size_t W = 16;
  static constexpr size_t kPrep = 8;
  static constexpr int kRows = 6;
  static constexpr int kUnroll = 2;
  static constexpr int kUnrollFew = 4;
  static constexpr int kChunk = 255;
  static constexpr bool kMasked = false;
  using X = V;
  using C = V;
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  CORE_GF_TARGET static V zero() { return _mm_setzero_si128(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm_xor_si128(a, b); }
  CORE_GF_TARGET static X split(V x) { return x; }
  static const uint8_t* expanded(uint8_t c) { return reinterpret_cast<const uint8_t*>(&kGf.affine[c]); }
  // For c = 1 the word is 0x0102040810204080, the identity matrix; memcpy reads it without any
  // alignment requirement on p.
  CORE_GF_TARGET static C coef(const uint8_t* p) {
    long long word;
    std::memcpy(&word, p, 8);
    return _mm_set1_epi64x(word);
  }
  // The constant 0 adds nothing to the matrix product, so x = 0 stays 0.
  CORE_GF_TARGET static V mul(const X& x, const C& c) { return _mm_gf2p8affine_epi64_epi8(x, c, 0); }
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) { return _mm_xor_si128(acc, mul(x, c)); }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfAffine128Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                             static_cast<int32_t>(Ops::W), "gfni-128"};

}  // namespace core_rs
