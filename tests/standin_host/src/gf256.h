// Arithmetic in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and generator 2,
// the field the stream's erasure codes are defined over.
#pragma once

#include <cstdint>

namespace standin::gf {

uint8_t exp(int power);  // 2^power, any power >= 0
int log(uint8_t value);  // value must not be 0
uint8_t mul(uint8_t a, uint8_t b);
uint8_t inv(uint8_t value);  // inv(0) is 0
uint8_t div(uint8_t a, uint8_t b);

}  // namespace standin::gf
