// The GF(2^8) kernel families and how one is chosen.
#pragma once

#include "core/reed_solomon.h"

namespace core_rs {

struct GfFamily {
  const CORE_GF_KERNELS* kernels;
  bool (*available)();  // whether this processor (and its operating system) can run the family
};

// Every family built into the library, widest first, the table family last; the first available one
// is the one core_gf_init chooses. Makes sure the product table is filled.
const GfFamily* gf_families(int* count);

// The families themselves (each in its own unit, compiled for its instruction set).
extern const CORE_GF_KERNELS kGfTableKernels;
#if defined(__x86_64__) || defined(__i386__)
extern const CORE_GF_KERNELS kGfShuffle128Kernels;
extern const CORE_GF_KERNELS kGfAffine128Kernels;
extern const CORE_GF_KERNELS kGfShuffle256Kernels;
extern const CORE_GF_KERNELS kGfAffine256Kernels;
extern const CORE_GF_KERNELS kGfShuffle512Kernels;
extern const CORE_GF_KERNELS kGfAffine512Kernels;
#endif

}  // namespace core_rs
