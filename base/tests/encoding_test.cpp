/*
 * These tests check hex, byte order and JSON quoting against literal expected values, so a mistake
 * made alike in both directions cannot cancel itself out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/byte_order.h"
#include "base/hex.h"
#include "base/json_quote.h"

namespace {

TEST(Hex, EncodesEitherCaseAndReadsBack) {
  const std::vector<uint8_t> bytes = {0x00, 0x1f, 0xa0, 0xff};
  EXPECT_EQ("001fa0ff", base::to_hex(bytes));
  EXPECT_EQ("001FA0FF", base::to_hex(bytes, base::HexCase::Upper));
  EXPECT_EQ(bytes, base::from_hex("001Fa0fF").value());
  EXPECT_TRUE(base::from_hex("").value().empty());
  // "00 1" has an even length, so it is the blank that must make it fail, not the length check.
  for (const char* bad : {"0", "0g", "zz", "00 1"}) EXPECT_FALSE(base::from_hex(bad)) << bad;
}

TEST(ByteOrder, MatchesHandWrittenBytes) {
  uint8_t buf[8];
  base::store_be32(buf, 0x01020304);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4}), std::vector<uint8_t>(buf, buf + 4));
  base::store_le32(buf, 0x01020304);
  EXPECT_EQ(std::vector<uint8_t>({4, 3, 2, 1}), std::vector<uint8_t>(buf, buf + 4));
  base::store_be64(buf, 0x0102030405060708ull);
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}), std::vector<uint8_t>(buf, buf + 8));
  // The buffer still holds 1 to 8 from the big-endian store, so the loads below read those bytes
  // and the little-endian results come out reversed.
  EXPECT_EQ(0x0807060504030201ull, base::load_le64(buf));
  EXPECT_EQ(0x0102u, base::load_be16(buf));
  EXPECT_EQ(0x0201u, base::load_le16(buf));
  // Bytes with the top bit set would show up any sign extension in the shifts.
  const uint8_t high[] = {0xff, 0xfe, 0xfd, 0xfc};
  EXPECT_EQ(0xfffefdfcu, base::load_be32(high));
  EXPECT_EQ(0xfcfdfeffu, base::load_le32(high));
}

TEST(JsonQuote, EscapesAndKeepsUtf8) {
  // Inputs are std::string rather than C strings because one case starts with a zero byte, kept by
  // its explicit length.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\u0000\\u001b\\u007f\""},
      {"Türkçe ğ €", "\"Türkçe ğ €\""},
      {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},
      // Stray continuation, truncated sequence, overlong '/', surrogate: each bad byte becomes U+FFFD.
      {"\x80", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, base::json_quote(c.in)) << c.in;
}

}  // namespace
