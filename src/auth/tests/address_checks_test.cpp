#include "auth/address_checks.h"

#include <gtest/gtest.h>

namespace orvane::auth {
namespace {

TEST(AddressChecks, SignInAddresses) {
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&state=y", true},
      {"https://accounts.google.com/", true},
      {"https://accounts.google.com", false},  // 27 bytes: shorter than the prefix
      {"https://Accounts.google.com/o", false},
      {"HTTPS://accounts.google.com/o", false},
      {"http://accounts.google.com/o", false},
      {"https://accounts.google.com.evil.test/o", false},
      {"https://accounts.google.com/o x", false},
      {"https://accounts.google.com/o\n", false},
      {"https://accounts.google.com/o\t--flag", false},
      {"https://accounts.google.com/\x7f", false},
      {"https://accounts.google.com/o\xc2\x85", false},      // U+0085
      {"https://accounts.google.com/o\xe3\x80\x80", false},  // U+3000
      {"https://accounts.google.com/o\xff", false},          // not UTF-8
      {"https://accounts.google.com/ğ", true},               // other letters are not white space
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sign_in_address(c.address), c.ok) << c.address;
}

TEST(AddressChecks, PagesOfTheService) {
  const std::string base = "http://127.0.0.1:8787";
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8787/standin/sign-in?state=ab12", true},
      {"http://127.0.0.1:8787/", true},
      {"http://127.0.0.1:8787", false},           // the bare address is no page
      {"http://127.0.0.1:87870/sign-in", false},  // another port that begins the same
      {"http://127.0.0.1:8787.evil.test/", false},
      {"http://127.0.0.1:8787@evil.test/", false},
      {"https://127.0.0.1:8787/sign-in", false},
      {"http://127.0.0.1:8787/sign-in x", false},
      {"http://127.0.0.1:8787/sign-in\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_service_page(c.address, base), c.ok) << c.address;
  EXPECT_FALSE(is_service_page("/x", ""));
}

TEST(AddressChecks, PaymentAddresses) {
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"https://pay.example.test/checkout?id=1", true},
      {"https://", true},
      {"https:/", false},
      {"", false},
      {"http://pay.example.test/", false},
      {"HTTPS://pay.example.test/", false},
      {"https://pay.example.test/\n", false},
      {" https://pay.example.test/", false},
      {"https://pay.example.test/\xe2\x80\xa8", false},  // U+2028
      {"https://pay.example.test/\xc2\xa0", false},      // U+00A0
      {std::string("https://pay.example.test/\0", 26), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_https_url(c.address), c.ok) << c.address;
}

}  // namespace
}  // namespace orvane::auth
