/*
 * Checks the text helpers that reports pass through, each a plain function from input to output.
 * Scrubbing replaces addresses, user folder names and IPs with placeholders, truncation trims and
 * then counts characters, and masking hides numbers.
 */
#include <gtest/gtest.h>

#include "reporting/report_text.h"

namespace orvane::reporting {
namespace {

TEST(ScrubReportText, AddressesUserFoldersAndIps) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"siz ftp://x.y/z?q=1, tamam", "siz <url> tamam"},
      {"(a+b://c/d)", "(<url>)"},
      {"hata:ftp://x", "hata:<url>"},
      {"git https://api.orvane.example/v1?token=abc\"son", "git <url>\"son"},
      {"<https://a/b>", "<<url>>"},
      {"[https://a]", "[<url>]"},
      {"'http://a' x", "'<url>' x"},
      {"://yalnız", "://yalnız"},
      {"C:\\Users\\Ayşe\\AppData\\x", "C:\\Users\\…\\AppData\\x"},
      {"C:\\USERS\\Ayşe", "C:\\USERS\\Ayşe"},
      {"c:\\users\\bob\\x", "c:\\users\\…\\x"},
      {"/home/bob", "/home/…"},
      {"/home/bob/.local/share x", "/home/…/.local/share x"},
      {"host 10.0.0.12:47989", "host <ip>:47989"},
      {"x1.2.3.4", "x1.2.3.4"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.4.5", "1.<ip>"},
      {"999.1.1.1", "<ip>"},
      {"v=1.2.3.4,", "v=<ip>,"},
      {"fe80::1/64 up", "<ip> up"},
      {"12:34:56", "12:34:56"},
      {"aa:bb:cc:dd", "<ip>"},
      {"x::abc::def", "x:<ip>"},
      {"::1", "<ip>"},
      {"::", "::"},  // no hex digit
      {"orvane_desktop_lib::config", "orvane_desktop_lib::config"},
      {"2026-12-15T20:14:18.123456Z", "2026-12-15T20:14:18.123456Z"},
      {"düz metin", "düz metin"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.in;
}

TEST(TruncateText, TrimsWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  };
  // Trimming happens once, before the cut: " a b " becomes "a b", and its first two characters
  // keep the space.
  const Case cases[] = {
      {"  abc  ", 10, "abc"}, {"\u00a0\u3000abc\u2028", 10, "abc"},  // Unicode white space, not only ASCII
      {"şşşş", 2, "şş"},      {"😀😀😀", 1, "😀"},
      {" a b ", 2, "a "},     {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.in, c.limit), c.out) << c.in;
  // take_chars does not trim, so the two spaces count.
  EXPECT_EQ(take_chars("  ğüş", 3), "  ğ");
}

TEST(MaskDigitRuns, EachRunBecomesOneHash) {
  EXPECT_EQ(mask_digit_runs("bağlantı 12 kez koptu"), "bağlantı # kez koptu");
  EXPECT_EQ(mask_digit_runs("a1b22c333"), "a#b#c#");
  EXPECT_EQ(mask_digit_runs("yok"), "yok");
}

}  // namespace
}  // namespace orvane::reporting
