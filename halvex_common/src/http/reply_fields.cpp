/*
 * Reads and writes the small pieces of text in replies and requests: decimal numbers, bounded
 * buffers and UTF-8. The number parsers share one digit loop and differ in sign handling and
 * limit. The writers fill storage that the caller owns and return views into it, so those views
 * last no longer than the buffer. Both UTF-8 functions step through their input with the same
 * sequence check.
 */
#include "http/reply_fields.hpp"

#include <cstdio>
#include <limits>

namespace halvex {

namespace {
// Parses into a 64-bit magnitude bounded by limit; sign handling by the caller.
base::Expected<uint64_t, IntErrorKind> parse_magnitude(std::string_view digits, uint64_t limit, IntErrorKind over) {
  // Callers report Empty for an empty text themselves, so no digits here means a lone sign such as
  // "+", which counts as an invalid digit.
  if (digits.empty()) return base::unexpected(IntErrorKind::InvalidDigit);
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::unexpected(IntErrorKind::InvalidDigit);
    // After an overflow the loop goes on only to check the digits, so "99999999999x" is
    // InvalidDigit, not an overflow. Stopping the sum also keeps it from wrapping: value is at
    // most limit before a step, and ten times a 32-bit limit fits in 64 bits.
    if (!overflow) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > limit) overflow = true;
    }
  }
  if (overflow) return base::unexpected(over);
  return value;
}

template <class T>
base::Expected<T, IntErrorKind> parse_unsigned(std::string_view text) {
  if (text.empty()) return base::unexpected(IntErrorKind::Empty);
  // A "-" is not stripped, so "-5" fails as InvalidDigit.
  if (text[0] == '+') text.remove_prefix(1);
  auto m = parse_magnitude(text, std::numeric_limits<T>::max(), IntErrorKind::PosOverflow);
  if (!m) return base::unexpected(m.error());
  return static_cast<T>(*m);
}
}  // namespace

base::Expected<int32_t, IntErrorKind> parse_i32(std::string_view text) {
  if (text.empty()) return base::unexpected(IntErrorKind::Empty);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is
  // PosOverflow.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  auto m = parse_magnitude(text, limit, negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
  if (!m) return base::unexpected(m.error());
  int64_t v = negative ? -static_cast<int64_t>(*m) : static_cast<int64_t>(*m);
  return static_cast<int32_t>(v);
}
base::Expected<uint32_t, IntErrorKind> parse_u32(std::string_view text) {
  return parse_unsigned<uint32_t>(text);
}
base::Expected<uint16_t, IntErrorKind> parse_u16(std::string_view text) {
  return parse_unsigned<uint16_t>(text);
}

bool FixedTextBuffer::append(std::string_view text) {
  // Subtracting from the capacity cannot wrap, as written_ never exceeds it, while adding the two
  // sizes could.
  if (text.size() > capacity_ - written_) return false;
  for (size_t i = 0; i < text.size(); ++i) data_[written_ + i] = text[i];
  written_ += text.size();
  return true;
}

// Encodes the character as UTF-8 first, then appends it whole, so a full buffer never ends in half
// a character. U+20AC takes the three-byte branch and becomes E2 82 AC.
bool FixedTextBuffer::append(char32_t c) {
  char buf[4];
  size_t n;
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  return append(std::string_view(buf, n));
}

std::string_view i32_query_value(int32_t value, QueryNumberBuffer& buffer) {
  int n = std::snprintf(buffer.data(), buffer.size(), "%d", value);
  // "-2147483648" is eleven characters; snprintf also wants room for its terminator.
  if (n == 11) {
    char tmp[12];
    std::snprintf(tmp, sizeof tmp, "%d", value);
    for (int i = 0; i < 11; ++i) buffer[i] = tmp[i];
  }
  return {buffer.data(), static_cast<size_t>(n)};
}

std::string_view u32_query_value(uint32_t value, QueryNumberBuffer& buffer) {
  char tmp[12];
  int n = std::snprintf(tmp, sizeof tmp, "%u", value);
  for (int i = 0; i < n; ++i) buffer[i] = tmp[i];
  return {buffer.data(), static_cast<size_t>(n)};
}

namespace {
// Length of the valid sequence starting at i, or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  // The second byte has narrower bounds after some lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC)
    need = 2;
  else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF)
    need = 2;
  else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    need = 3;
  else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else
    return 0;
  // The last byte needed is at i + need, so a sequence cut off by the end of the text is invalid.
  if (i + need >= s.size()) return 0;
  unsigned char c1 = b(i + 1);
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k <= need; ++k) {
    unsigned char ck = b(i + k);
    if (ck < 0x80 || ck > 0xBF) return 0;
  }
  return need + 1;
}
}  // namespace

size_t utf8_valid_prefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::string utf8_lossy_question(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += '?';
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace halvex
