// Affine family on 256-bit registers (AVX2 with GFNI): c * x as one GF2P8AFFINEQB with c's bit matrix.
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

// Runs the matrix form of GF(2^8) multiplication on 32 bytes per register. Since the matrix acts
// on a whole byte, split hands its vector on unchanged and a single instruction yields the
// product, which muladd XORs into a running sum. The matrices in kGf are made at compile time, so
// Ops needs no table filled at run time.
#define CORE_GF_TARGET __attribute__((target("avx2,gfni")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr size_t W = 32;
  static constexpr size_t kPrep = 8;
  static constexpr int kRows = 6;
  static constexpr int kUnroll = 2;
  static constexpr int kUnrollFew = 4;
  static constexpr int kChunk = 255;
  static constexpr bool kMasked = false;
  using X = V;
  using C = V;
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  CORE_GF_TARGET static V zero() { return _mm256_setzero_si256(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
  CORE_GF_TARGET static X split(V x) { return x; }
  static const uint8_t* expanded(uint8_t c) { return reinterpret_cast<const uint8_t*>(&kGf.affine[c]); }
  // All four 64-bit lanes get the same matrix. For c = 2 it is 0x8001828488102040: input 0x80
  // meets bit 7 in bytes 7, 5, 4 and 3, which sets result bits 0, 2, 3 and 4, that is 0x1D.
  CORE_GF_TARGET static C coef(const uint8_t* p) {
    long long word;
    std::memcpy(&word, p, 8);
    return _mm256_set1_epi64x(word);
  }
  CORE_GF_TARGET static V mul(const X& x, const C& c) { return _mm256_gf2p8affine_epi64_epi8(x, c, 0); }
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) { return _mm256_xor_si256(acc, mul(x, c)); }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfAffine256Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                             static_cast<int32_t>(Ops::W), "gfni-256"};

}  // namespace core_rs
