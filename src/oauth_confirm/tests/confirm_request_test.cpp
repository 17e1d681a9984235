/*
 * Checks the request parsing and the answers as text in, text out, with no socket or thread
 * involved. The two larger tests run a table of inputs and expected results through one loop,
 * which prints the input of a failing row. Expected responses are written out in full, so a
 * changed header, order or line ending fails.
 */
#include "oauth_confirm/confirm_request.h"

#include <gtest/gtest.h>

#include "oauth_confirm/confirm_exchange.h"

namespace orvane::oauth_confirm {
namespace {

// The last row passes its length explicitly: built from the bare literal, the string would stop at
// the zero byte, become "a" and be accepted. The "ç" row fails because its bytes lie outside
// ASCII.
TEST(ConfirmToken, LengthAndAlphabet) {
  // Exactly kTokenMaxBytes long, so it passes, while the row with one more byte fails.
  const std::string longest(200, 'a');
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"a", true},
      {"Az09_-", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"a%41", false},
      {"a b", false},
      {"a+b", false},
      {"ç", false},
      {"a.b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_confirm_token(c.text), c.ok) << c.text;
}

TEST(ConfirmRequestLine, FirstLineWithoutCarriageReturns) {
  EXPECT_EQ(request_line("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"), "GET /x HTTP/1.1");
  EXPECT_EQ(request_line("GET /x\n"), "GET /x");      // a bare line feed ends the line too
  EXPECT_EQ(request_line("GET /x\r\r\n"), "GET /x");  // every trailing carriage return goes
  EXPECT_EQ(request_line("GET /x"), "GET /x");        // no line feed: the whole buffer
  // The byte 0xff never occurs in UTF-8, so the whole line is dropped, not just the bad byte.
  EXPECT_EQ(request_line("GET /\xff\r\n"), "");       // not UTF-8: judged as an empty line
}

// ConfirmResult lists the state first and the code second, the reverse of their order in many of
// the request lines. A refusal is an empty optional, with no hint of which check failed, so a
// refused row should break just one rule to prove anything about it.
TEST(ConfirmRequestLine, WhatIsAccepted) {
  using R = std::optional<ConfirmResult>;
  // One byte over the 200 allowed, so the line is refused for its code alone.
  const std::string long_value(201, 'c');
  const struct {
    std::string line;
    R want;
  } cases[] = {
      {"GET /confirm?code=abc&state=S1 HTTP/1.1", ConfirmResult{"S1", "abc"}},
      {"GET /confirm?state=S1&code=abc", ConfirmResult{"S1", "abc"}},      // no protocol version
      {"GET /confirm?code=a&code=b&state=S", ConfirmResult{"S", "b"}},     // the later key wins
      {"GET /confirm?x&code=a&other=1&state=S", ConfirmResult{"S", "a"}},  // pieces without "=" ignored
      {"GET /confirm?code=a=b&state=S", std::nullopt},                     // split at the first "=": value "a=b"
      {"GET /confirm?code=a&state=S HTTP/1.1 extra", ConfirmResult{"S", "a"}},
      {"GET /confirm HTTP/1.1", std::nullopt},
      {"GET /confirm", std::nullopt},
      {"GET /confirmx?code=a&state=S", std::nullopt},
      {"GET /other?code=a&state=S", std::nullopt},
      {"POST /confirm?code=a&state=S HTTP/1.1", std::nullopt},
      {"get /confirm?code=a&state=S HTTP/1.1", std::nullopt},
      {"GET  /confirm?code=a&state=S", std::nullopt},  // the target is the empty text between the spaces
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET /confirm?code=a", std::nullopt},
      {"GET /confirm?state=S", std::nullopt},
      {"GET /confirm?code=&state=S", std::nullopt},
      {"GET /confirm?code=a&state=", std::nullopt},
      {"GET /confirm?code=a%2Fb&state=S", std::nullopt},
      {"GET /confirm?code=a&state=S%20", std::nullopt},
      {"GET /confirm?code=" + long_value + "&state=S", std::nullopt},
      {"GET /confirm?Code=a&State=S", std::nullopt},  // keys are compared as they stand
  };
  for (const auto& c : cases) EXPECT_EQ(parse_confirm_line(c.line), c.want) << c.line;
}

TEST(ConfirmResponse, ExactBytes) {
  // Both trailing slashes go, not just one, or the path would start with "//".
  EXPECT_EQ(redirect_base_for("https://api.example.test//"),
            "https://api.example.test/api/v1/desktop/auth/google/done");
  EXPECT_EQ(found_response("https://a.test/done", "S1"),
            "HTTP/1.1 302 Found\r\nLocation: https://a.test/done?state=S1\r\nCache-Control: no-store\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(not_found_response(),
            "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace orvane::oauth_confirm
