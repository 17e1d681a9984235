/*
 * Appends integers to byte strings in either byte order, reads them back, and converts bytes to
 * hex and to a hash. The writers grow the buffer they are given, so the order of calls is the
 * layout on the wire. The readers take a pointer, a length and an offset and share two loops that
 * check the bounds of each byte.
 */
#include "bytes.h"

namespace standin {

void put_u16le(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32le(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64le(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u16be(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_u32be(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Missing bytes become the high ones: 34 12 reads as 0x1234, and a lone 34 as 0x0034.
static uint64_t get_le(const uint8_t* p, size_t len, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    uint64_t b = at + i < len ? p[at + i] : 0;
    v |= b << (8 * i);
  }
  return v;
}
// Here missing bytes become the low ones, because the shift happens for them too: a lone 12 read
// as 16 bits gives 0x1200.
static uint64_t get_be(const uint8_t* p, size_t len, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    uint64_t b = at + i < len ? p[at + i] : 0;
    v = (v << 8) | b;
  }
  return v;
}
uint16_t get_u16le(const uint8_t* p, size_t len, size_t at) {
  return static_cast<uint16_t>(get_le(p, len, at, 2));
}
uint32_t get_u32le(const uint8_t* p, size_t len, size_t at) {
  return static_cast<uint32_t>(get_le(p, len, at, 4));
}
uint64_t get_u64le(const uint8_t* p, size_t len, size_t at) {
  return get_le(p, len, at, 8);
}
uint16_t get_u16be(const uint8_t* p, size_t len, size_t at) {
  return static_cast<uint16_t>(get_be(p, len, at, 2));
}
uint32_t get_u32be(const uint8_t* p, size_t len, size_t at) {
  return static_cast<uint32_t>(get_be(p, len, at, 4));
}

std::string to_hex(const uint8_t* p, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Takes both letter cases; -1 marks a character that is no hex digit.
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0aFF" gives the bytes 0A FF. An odd length or a foreign character fails the whole text, while
// empty text gives an empty byte string, not none.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Passing an earlier result as the seed continues the hash, so data in pieces hashes like the
// whole. The product wraps at 32 bits by design of the hash.
uint32_t fnv1a(const uint8_t* p, size_t len, uint32_t seed) {
  uint32_t h = seed;
  for (size_t i = 0; i < len; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

}  // namespace standin
