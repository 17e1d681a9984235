// The portable family: lookups in the product table, eight bytes per step.
#include <cstring>
#include <mutex>

#include "gf_kernels.h"
#include "gf_tables.h"

namespace core_rs {

// Multiplies bytes by lookup in a 64 KiB table of all products, using no special instructions. The
// table is filled at run time by gf_product_table, while the kernels index the array directly and
// do not trigger the fill, so that call has to come first. The dot product is built from
// multiply-add, which passes its leftover bytes to a tail loop.
uint8_t g_gf_product[256 * 256];

const uint8_t* gf_product_table() {
  static std::once_flag once;
  // Threads that arrive together wait until the one fill is complete, so none sees a partial
  // table.
  std::call_once(once, [] {
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned b = 0; b < 256; ++b) g_gf_product[a * 256 + b] = gf_mul(a, b);
  });
  return g_gf_product;
}

namespace {

// The bytes after the last whole step.
void gf_tail_multiply_add(uint8_t* d, const uint8_t* s, uint8_t c, size_t length) {
  // Row c holds c times every byte: for c = 2 it starts at 512, and source byte 0x80 reads entry
  // 640, which is 0x1D.
  const uint8_t* row = g_gf_product + c * 256;
  for (size_t i = 0; i < length; ++i) d[i] ^= row[s[i]];
}

void gf_tail_scale(uint8_t* b, uint8_t c, size_t length) {
  const uint8_t* row = g_gf_product + c * 256;
  for (size_t i = 0; i < length; ++i) b[i] = row[b[i]];
}

void table_multiply_add(uint8_t* d, const uint8_t* s, uint8_t c, size_t length) {
  if (c == 0) return;
  size_t i = 0;
  // Multiplying by 1 is a plain XOR, done eight bytes at once; memcpy lets both pointers have any
  // alignment.
  if (c == 1) {
    for (; i + 8 <= length; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, d + i, 8);
      std::memcpy(&b, s + i, 8);
      a ^= b;
      std::memcpy(d + i, &a, 8);
    }
    for (; i < length; ++i) d[i] ^= s[i];
    return;
  }
  const uint8_t* row = g_gf_product + c * 256;
  for (; i + 8 <= length; i += 8) {
    d[i + 0] ^= row[s[i + 0]];
    d[i + 1] ^= row[s[i + 1]];
    d[i + 2] ^= row[s[i + 2]];
    d[i + 3] ^= row[s[i + 3]];
    d[i + 4] ^= row[s[i + 4]];
    d[i + 5] ^= row[s[i + 5]];
    d[i + 6] ^= row[s[i + 6]];
    d[i + 7] ^= row[s[i + 7]];
  }
  // At most seven bytes remain here, possibly none.
  gf_tail_multiply_add(d + i, s + i, c, length - i);
}

void table_scale(uint8_t* b, uint8_t c, size_t length) {
  if (c == 1) return;
  if (c == 0) {
    std::memset(b, 0, length);
    return;
  }
  const uint8_t* row = g_gf_product + c * 256;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    b[i + 0] = row[b[i + 0]];
    b[i + 1] = row[b[i + 1]];
    b[i + 2] = row[b[i + 2]];
    b[i + 3] = row[b[i + 3]];
    b[i + 4] = row[b[i + 4]];
    b[i + 5] = row[b[i + 5]];
    b[i + 6] = row[b[i + 6]];
    b[i + 7] = row[b[i + 7]];
  }
  gf_tail_scale(b + i, c, length - i);
}

// Each output is cleared and then summed source by source, so an output overlapping a source would
// wipe input still to be read.
void table_dot_product(uint8_t* const* outputs, int32_t outputCount, const uint8_t* const* sources, int32_t sourceCount,
                       const uint8_t* coefficients, size_t length) {
  for (int32_t r = 0; r < outputCount; ++r) {
    std::memset(outputs[r], 0, length);
    for (int32_t s = 0; s < sourceCount; ++s)
      table_multiply_add(outputs[r], sources[s], coefficients[r * sourceCount + s], length);
  }
}

}  // namespace

// core_gf_init reports 0 for this family, yet the width here stays 8, and core_rs_create aligns by
// it.
const CORE_GF_KERNELS kGfTableKernels = {table_multiply_add, table_scale, table_dot_product, 8, "table"};

}  // namespace core_rs
