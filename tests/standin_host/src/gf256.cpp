/*
 * Multiplies and divides through log and power tables built on first use: a product becomes a sum
 * of exponents, and zero, which has no logarithm, is handled apart.
 */
#include "gf256.h"

#include <array>

namespace standin::gf {
namespace {

struct Tables {
  std::array<uint8_t, 255> exp{};
  std::array<int, 256> log{};
  Tables() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      // Doubling 0x80 gives 0x100, which reduces to 0x1D.
      if (x & 0x100) x ^= 0x11D;
    }
    log[0] = -1;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

uint8_t exp(int power) {
  // Powers repeat every 255 steps, so 2^255 is 1 again.
  return tables().exp[power % 255];
}
int log(uint8_t value) {
  return tables().log[value];
}

uint8_t mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return exp(log(a) + log(b));
}

uint8_t inv(uint8_t value) {
  if (value == 0) return 0;
  return exp(255 - log(value));
}

uint8_t div(uint8_t a, uint8_t b) {
  return mul(a, inv(b));
}

}  // namespace standin::gf
