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

// Scalar helpers shared by every family for the bytes after the last whole block.
void gf_tail_multiply_add(uint8_t* destination, const uint8_t* source, uint8_t c, size_t length);
void gf_tail_scale(uint8_t* buffer, uint8_t c, size_t length);
// outputs[r][from .. length) = (accumulate ? outputs[r] : 0) + sum of coefficient * source.
void gf_tail_dot_product(uint8_t* const* outputs, int32_t outputCount, const uint8_t* const* sources,
                         int32_t sourceCount, const uint8_t* coefficients, int32_t coefficientStride, size_t from,
                         size_t length, bool accumulate);

}  // namespace core_rs
