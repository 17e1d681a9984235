// Byte-shuffle family on 256-bit registers (AVX2): c * x from two 16-entry nibble tables, each
// broadcast to both lanes. The few-shards pass of audio's blocks holds five coefficients in
// registers and loads the other three for every vector: one combined table per coefficient would
// fit all eight, but needs a lane-crossing shift of every source half and a lane-crossing fold of
// every output vector, more shuffles than the loads it saves.
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

#define CORE_GF_TARGET __attribute__((target("avx2")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr size_t W = 32;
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
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  CORE_GF_TARGET static V zero() { return _mm256_setzero_si256(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
  CORE_GF_TARGET static X split(V x) {
    const V mask = _mm256_set1_epi8(0x0F);
    return {_mm256_and_si256(x, mask), _mm256_and_si256(_mm256_srli_epi16(x, 4), mask)};
  }
  static const uint8_t* expanded(uint8_t c) { return kGf.nibbles[c].data(); }
  CORE_GF_TARGET static C coef(const uint8_t* p) {
    return {_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)))};
  }
  CORE_GF_TARGET static V mul(const X& x, const C& c) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(c.lo, x.lo), _mm256_shuffle_epi8(c.hi, x.hi));
  }
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) { return _mm256_xor_si256(acc, mul(x, c)); }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfShuffle256Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                              static_cast<int32_t>(Ops::W), "shuffle-256"};

}  // namespace core_rs
