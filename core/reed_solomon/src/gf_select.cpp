// Choice of the kernel family: the widest one this processor runs.
#include "core/reed_solomon.h"
#include "gf_kernels.h"
#include "gf_tables.h"

namespace core_rs {
namespace {

// Walks a fixed list of kernel families in order and hands out the first whose predicate accepts
// the processor. The predicates only combine cached feature flags, and the last one accepts
// everything, so the search cannot come up empty.
bool always() {
  return true;
}
#if defined(__x86_64__) || defined(__i386__)
bool has(const char* a) {
  return core_cpu_has_feature(a);
}
bool affine512() {
  return has("avx512f") && has("avx512bw") && has("gfni");
}
bool shuffle512() {
  return has("avx512f") && has("avx512bw");
}
// The gfni flag comes from CPUID alone; the avx2 flag also covers the operating system saving the
// 256-bit registers, so both are needed.
bool affine256() {
  return has("avx2") && has("gfni");
}
bool shuffle256() {
  return has("avx2");
}
bool affine128() {
  return has("ssse3") && has("gfni");
}
bool shuffle128() {
  return has("ssse3");
}
#endif

// Order is the policy: a processor with AVX2 and SSSE3 but no GFNI or AVX-512 stops at shuffle256
// and never reaches shuffle128.
constexpr GfFamily kFamilies[] = {
#if defined(__x86_64__) || defined(__i386__)
    {&kGfAffine512Kernels, affine512},   {&kGfShuffle512Kernels, shuffle512}, {&kGfAffine256Kernels, affine256},
    {&kGfShuffle256Kernels, shuffle256}, {&kGfAffine128Kernels, affine128},   {&kGfShuffle128Kernels, shuffle128},
#endif
    {&kGfTableKernels, always},
};

}  // namespace

const GfFamily* gf_families(int* count) {
  // Must run before a family is used, because the table kernels read g_gf_product directly.
  gf_product_table();
  if (count) *count = static_cast<int>(sizeof(kFamilies) / sizeof(kFamilies[0]));
  return kFamilies;
}

}  // namespace core_rs

extern "C" int32_t core_gf_init(CORE_GF_KERNELS* kernels) {
  int count = 0;
  const core_rs::GfFamily* families = core_rs::gf_families(&count);
  for (int i = 0; i < count; ++i) {
    if (!families[i].available()) continue;
    if (kernels) *kernels = *families[i].kernels;
    // The predicate's address marks the table family, whose own width is 8 although 0 is returned.
    return families[i].available == core_rs::always ? 0 : families[i].kernels->width;
  }
  return 0;  // not reached: the table family is always available
}
