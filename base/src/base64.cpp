/*
 * Encoding turns each group of three bytes into four alphabet characters and pads a shorter last
 * group. Decoding runs the other way through a bit accumulator, taking six bits per character and
 * giving out a byte whenever eight are pending. Both readings share that loop and differ only in
 * how they treat length, padding and skipped characters.
 */
#include "base/base64.h"

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool skipped_when_lenient(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=';
}

// Where a "=" may stand in strict text: one of the last two characters, and only followed by "=".
bool padding_allowed(std::string_view text, size_t at) {
  // Written as a sum because text.size() - 2 would wrap round for a text shorter than two
  // characters.
  if (at + 2 < text.size()) return false;
  return at + 1 == text.size() || text[at + 1] == '=';
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One byte left, 0x66, gives v = 0x660000, hence indexes 25 and 32 and the text "Zg==".
  const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
  return out;
}

Expected<std::vector<uint8_t>, Base64Error> base64_decode(std::string_view text, Base64Reading reading) {
  const bool strict = reading == Base64Reading::Strict;
  if (strict && text.size() % 4 != 0) return unexpected(Base64Error::Length);
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strict && c == '=') {
      if (!padding_allowed(text, i)) return unexpected(Base64Error::Padding);
      continue;
    }
    if (!strict && skipped_when_lenient(c)) continue;
    const int value = value_of(c);
    if (value < 0) return unexpected(Base64Error::Character);
    // Only the low count bits are still pending; older ones drift up and are cut off by the cast
    // below. For "Zg==", 25 then 32 make 0x660 with twelve bits, so 0x66 comes out and four bits
    // stay behind.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace base
