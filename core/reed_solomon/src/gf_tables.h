// GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and generator 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace core_rs {

struct GfTables {
  std::array<uint8_t, 510> exp{};  // 2^i, the 255 powers twice so log a + log b needs no reduction
  std::array<uint8_t, 256> log{};  // log(0) is 255 and never used
  std::array<uint8_t, 256> inv{};  // inv(0) is 0
  // Byte-shuffle kernels: c * x == nibbles[c][x & 15] ^ nibbles[c][16 + (x >> 4)], the products of
  // the low nibbles followed by those of the high nibbles, as the shuffle families hold a coefficient.
  std::array<std::array<uint8_t, 32>, 256> nibbles{};
  // Affine kernels: the 8x8 bit matrix that GF2P8AFFINEQB (constant 0) turns into multiplication
  // by c; bit i of the result is the parity of (x AND byte 7 - i of the word).
  std::array<uint64_t, 256> affine{};
};

constexpr GfTables make_gf_tables() {
  GfTables t;
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(x);
    t.exp[i + 255] = static_cast<uint8_t>(x);
    t.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  t.log[0] = 255;
  auto mul = [&t](unsigned a, unsigned b) -> uint8_t {
    if (a == 0 || b == 0) return 0;
    return t.exp[t.log[a] + t.log[b]];
  };
  t.inv[0] = 0;
  for (unsigned a = 1; a < 256; ++a) t.inv[a] = t.exp[255 - t.log[a]];
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned i = 0; i < 16; ++i) {
      t.nibbles[c][i] = mul(c, i);
      t.nibbles[c][16 + i] = mul(c, i << 4);
    }
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {  // result bit i
      unsigned row = 0;
      for (unsigned j = 0; j < 8; ++j)  // input bit j contributes c * 2^j
        if (mul(c, 1u << j) & (1u << i)) row |= 1u << j;
      word |= static_cast<uint64_t>(row) << (8 * (7 - i));
    }
    t.affine[c] = word;
  }
  return t;
}

inline constexpr GfTables kGf = make_gf_tables();

// 256 x 256 products, filled once by gf_product_table() and never freed.
extern uint8_t g_gf_product[256 * 256];
const uint8_t* gf_product_table();

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  return (a == 0 || b == 0) ? 0 : kGf.exp[kGf.log[a] + kGf.log[b]];
}

}  // namespace core_rs
