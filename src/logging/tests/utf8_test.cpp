#include <gtest/gtest.h>

#include "logging/char_boundary.h"
#include "logging/utf8.h"

namespace orvane::logging {
namespace {

TEST(Utf8, LossyDecodingReplacesOnlyTheDamagedBytes) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"günlük", "günlük", true},
      {"a\xffz", "a" + r + "z", false},
      {"a\xC3", "a" + r, false},                       // cut two-byte character at the end
      {"\xE2\x82z", r + "z", false},                   // cut three-byte character: one replacement
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},  // four bytes
      {"\xED\xA0\x80", r + r + r, false},              // a surrogate is no character
      {"\xC0\xAF", r + r, false},                      // overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(Utf8, BoundariesSkipContinuationBytes) {
  const std::string s = "aş€😀";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(next_char_boundary(s, 0), 0u);
  EXPECT_EQ(next_char_boundary(s, 2), 3u);
  EXPECT_EQ(next_char_boundary(s, 4), 6u);
  EXPECT_EQ(next_char_boundary(s, 7), 10u);
  EXPECT_EQ(next_char_boundary(s, 99), 10u);
}

}  // namespace
}  // namespace orvane::logging
