#pragma once
// The small readers and writers of field text that the reply readers and request writers share:
// decimal numbers, bounded text buffers and UTF-8 checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/expected.h>

#include "http/reply_error.hpp"

namespace halvex {

// Decimal digits with an optional leading "+" (and "-" for the signed forms), nothing else.
base::Expected<int32_t, IntErrorKind> parse_i32(std::string_view text);
base::Expected<uint32_t, IntErrorKind> parse_u32(std::string_view text);
base::Expected<uint16_t, IntErrorKind> parse_u16(std::string_view text);

class FixedTextBuffer {
 public:
  FixedTextBuffer(char* storage, size_t capacity) : data_(storage), capacity_(capacity) {}
  // Writes all bytes or, when they would not fit, nothing; returns whether it wrote.
  bool append(std::string_view text);
  bool append(char32_t character);
  std::string_view text() const { return {data_, written_}; }
  size_t capacity() const { return capacity_; }

 private:
  char* data_;
  size_t capacity_;
  size_t written_ = 0;
};

// Decimal text of a 32-bit value into the caller's 11-byte buffer.
using QueryNumberBuffer = std::array<char, 11>;
std::string_view i32_query_value(int32_t value, QueryNumberBuffer& buffer);
std::string_view u32_query_value(uint32_t value, QueryNumberBuffer& buffer);

// Length of the valid UTF-8 prefix; equals the size when all of it is valid.
size_t utf8_valid_prefix(std::string_view bytes);
// Each byte that is not part of valid UTF-8 becomes "?".
std::string utf8_lossy_question(std::string_view bytes);

}  // namespace halvex
