// Affine family on 512-bit registers (AVX-512 with GFNI). The compiler's 512-bit GF2P8AFFINEQB needs
// AVX512BW enabled, so the family is run only where AVX512BW is present too.
#include <immintrin.h>

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gf_kernels.h"
#include "gf_tables.h"

#define CORE_GF_TARGET __attribute__((target("avx512f,avx512bw,gfni")))

namespace core_rs {
namespace {

struct Ops {
  using V = __m512i;
  static constexpr size_t W = 64;
  static constexpr size_t kPrep = 8;
  static constexpr int kRows = 8;
  static constexpr int kUnroll = 2;
  static constexpr int kUnrollFew = 4;
  static constexpr int kChunk = 255;
  static constexpr bool kMasked = true;
  using X = V;
  using C = V;
  CORE_GF_TARGET static V load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  CORE_GF_TARGET static void store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  // Masked-off bytes are neither read nor written, so a partial vector at the end of a buffer stays
  // inside it (the processor suppresses faults there).
  CORE_GF_TARGET static __mmask64 first(size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
  CORE_GF_TARGET static V load_first(const uint8_t* p, size_t n) { return _mm512_maskz_loadu_epi8(first(n), p); }
  CORE_GF_TARGET static void store_first(uint8_t* p, V v, size_t n) { _mm512_mask_storeu_epi8(p, first(n), v); }
  CORE_GF_TARGET static V zero() { return _mm512_setzero_si512(); }
  CORE_GF_TARGET static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
  CORE_GF_TARGET static X split(V x) { return x; }
  static const uint8_t* expanded(uint8_t c) { return reinterpret_cast<const uint8_t*>(&kGf.affine[c]); }
  CORE_GF_TARGET static C coef(const uint8_t* p) {
    long long word;
    std::memcpy(&word, p, 8);
    return _mm512_set1_epi64(word);
  }
  CORE_GF_TARGET static V mul(const X& x, const C& c) { return _mm512_gf2p8affine_epi64_epi8(x, c, 0); }
  CORE_GF_TARGET static V muladd(V acc, const X& x, const C& c) { return _mm512_xor_si512(acc, mul(x, c)); }
};

}  // namespace

#include "gf_simd_kernels.inc"

const CORE_GF_KERNELS kGfAffine512Kernels = {simd_multiply_add, simd_scale, simd_dot_product,
                                             static_cast<int32_t>(Ops::W), "gfni-512"};

}  // namespace core_rs
