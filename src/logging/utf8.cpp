/*
 * Validates and repairs UTF-8 through one shared scanner, valid_sequence, which judges the bytes
 * at a single position. The validator stops at the first failure, while the lossy decoder writes
 * U+FFFD and moves on by the consumed count. next_char_boundary looks only at continuation bits
 * and validates nothing.
 */
#include "logging/utf8.h"

#include "logging/char_boundary.h"

namespace orvane::logging {
namespace {

// Length of the valid sequence at i, or 0 when the bytes there are not one; *consumed gets the
// length of the maximal prefix that could start a valid sequence (at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t* consumed) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  *consumed = 1;
  if (c < 0x80) return 1;
  size_t need;
  // The range of the second byte, narrowed below for some lead bytes: E0 and F0 exclude overlong
  // forms, ED excludes surrogates and F4 excludes values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // *consumed grows only after a byte fits. For E2 82 'z' it reaches 2 before 'z' fails, so the
  // decoder writes one replacement and reads 'z' next; for ED A0 it stays 1.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char cc = b(i + k);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    *consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t n = valid_sequence(bytes, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t n = valid_sequence(bytes, i, &consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t next_char_boundary(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace orvane::logging
