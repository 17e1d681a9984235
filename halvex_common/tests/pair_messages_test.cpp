/*
 * Checks the pairing messages as text: PIN digits, XML replies parsed into one of several phase
 * forms, requests written as query strings, and PEM blocks encoded and decoded. Replies are
 * reduced to a single line by describe, so successes and failures share one table. Certificates
 * pass through two layers, base64 inside PEM and then hex over the PEM text, and the expected
 * strings are built the same way.
 */
#include <gtest/gtest.h>

#include <base/hex.h>

#include "http/pair_messages.hpp"
#include "http/request_url.hpp"

namespace halvex {
namespace {

TEST(PairPin, DigitsTextAndAscii) {
  auto pin = PairPin::from_digits(0, 4, 2, 7);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->to_text(), "0427");
  EXPECT_EQ(pin->ascii(), (std::array<uint8_t, 4>{0x30, 0x34, 0x32, 0x37}));
  // Each argument must be a single decimal digit, so 10 yields an empty result instead of a
  // five-character PIN.
  EXPECT_FALSE(PairPin::from_digits(1, 2, 3, 10));
}

// The leading "!" keeps an error text from being mistaken for the printed form of a parsed reply.
std::string describe(const std::string& body) {
  auto r = parse_pair_response(body);
  if (!r) return "!" + r.error().text();
  return to_string(*r);
}

TEST(PairResponse, FormByTextThenFields) {
  // AAEC is base64 for the bytes 0, 1, 2, which the check on the certificate's contents below
  // relies on.
  const std::string pem = "-----BEGIN CERTIFICATE-----\r\nAAEC\r\n-----END CERTIFICATE-----\r\n";
  const std::string pem_hex = base::to_hex(pem, base::HexCase::Upper);
  // The form is picked by searching the raw body for a field name, so the note attribute alone
  // turns the second case into Phase1, with no certificate and still no error. Without a known
  // name the reply is Phase4. The paired text is parsed as an integer and compared with 1: "01"
  // and "+1" are true, 2 and -1 are false, and "1 " is an error. A certificate fails at the first
  // layer that rejects it: hex, then UTF-8, then PEM.
  const std::pair<std::string, std::string> cases[] = {
      {"<root status_code=\"200\"><paired>1</paired><plaincert>" + pem_hex + "</plaincert></root>",
       "Phase1(paired: true)"},
      {R"(<root status_code="200" note="plaincert"><paired>0</paired></root>)", "Phase1(paired: false)"},
      {R"(<root status_code="200"><paired>0</paired></root>)", "Phase4(paired: false)"},
      {R"(<root status_code="200"><paired>1</paired><plaincert></plaincert></root>)",
       "!the text contents of an xml node aren't present: plaincert"},
      {R"(<root status_code="200"><paired>1</paired><plaincert>ABC</plaincert></root>)", "!hex: Odd number of digits"},
      {R"(<root status_code="200"><paired>1</paired><plaincert>FFFE</plaincert></root>)",
       "!utf-8: invalid utf-8 sequence from index 0"},
      {R"(<root status_code="200"><paired>1</paired><plaincert>4142</plaincert></root>)",
       "!pem: malformed framing: no BEGIN line"},
      {R"(<root status_code="200"><paired>1</paired><challengeresponse>00ff</challengeresponse></root>)",
       "Phase2(paired: true)"},
      {R"(<root status_code="200"><paired>1</paired><challengeresponse>0g</challengeresponse></root>)",
       "!hex: Invalid character 'g' at position 1"},
      {R"(<root status_code="200"><paired>+1</paired><pairingsecret>abcd</pairingsecret></root>)",
       "Phase3(paired: true)"},
      {R"(<root status_code="200"><paired>01</paired></root>)", "Phase4(paired: true)"},
      {R"(<root status_code="200"><paired>2</paired></root>)", "Phase4(paired: false)"},
      {R"(<root status_code="200"><paired>-1</paired></root>)", "Phase4(paired: false)"},
      {R"(<root status_code="200"><paired>1 </paired></root>)", "!int: invalid digit found in string"},
      {R"(<root status_code="200"></root>)", "!detail was not found: paired"},
      {R"(<root status_code="400"><paired>1</paired></root>)", "!the returned xml doc has a non 200 status code"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(describe(body), expected) << body;

  // The printed form shows only the phase and the paired flag, so the decoded bytes have to be
  // read from the variant itself.
  auto r =
      parse_pair_response("<root status_code=\"200\"><paired>1</paired><plaincert>" + pem_hex + "</plaincert></root>");
  auto& p1 = std::get<PairPhase1Response>(r->phase);
  EXPECT_EQ(p1.certificate->label, "CERTIFICATE");
  EXPECT_EQ(p1.certificate->contents, (std::vector<uint8_t>{0, 1, 2}));
  // Upper and lower case hex digits may be mixed within one value.
  r = parse_pair_response(R"(<root status_code="200"><paired>1</paired><pairingsecret>abCD</pairingsecret></root>)");
  EXPECT_EQ(std::get<PairPhase3Response>(r->phase).server_pairing_secret, (std::vector<uint8_t>{0xab, 0xcd}));
}

std::string query_of(const PairRequest& r) {
  std::string text;
  QueryWriter w(text);
  // Marking the writer as already used makes the first pair start with "&", which is why each
  // expected query below begins with one.
  w.mark_written();  // the client's own pairs come first
  r.write_query(w);
  return text;
}

TEST(PairRequest, Queries) {
  // The three contents bytes 1, 2, 3 become AQID in base64; the PEM text around them is then sent
  // as upper case hex.
  PairPhase1Request p1{"a b", {}, PemBlock{"CERTIFICATE", {}, {1, 2, 3}}};
  for (int i = 0; i < 16; ++i) p1.salt[i] = static_cast<uint8_t>(i);
  std::string pem = "-----BEGIN CERTIFICATE-----\r\nAQID\r\n-----END CERTIFICATE-----\r\n";
  const std::string pem_hex = base::to_hex(pem, base::HexCase::Upper);
  EXPECT_EQ((query_of(PairRequest{p1})),
            "&devicename=a%20b&updateState=1&phrase=getservercert&salt="
            "000102030405060708090A0B0C0D0E0F&clientcert=" +
                pem_hex);
  EXPECT_EQ((query_of(PairRequest{PairPhase3Request{"d", {0xab}}})),
            ("&devicename=d&updateState=1&serverchallengeresp=AB"));
  EXPECT_EQ((query_of(PairRequest{PairPhase4Request{"d", {0x01, 0xfe}}})),
            "&devicename=d&updateState=1&clientpairingsecret=01FE");
  // Phase 5 puts phrase ahead of devicename, unlike phase 1, and the comparison is exact, so the
  // order of the pairs matters here.
  EXPECT_EQ((query_of(PairRequest{PairPhase5Request{"d"}})), "&phrase=pairchallenge&devicename=d&updateState=1");
  // The log form never carries the byte values.
  EXPECT_EQ(to_string(PairRequest{PairPhase4Request{"d", {0x01, 0xfe}}}), "Phase4(device_name: \"d\")");
}

TEST(Pem, RoundTripAndLines) {
  // A hundred bytes give 136 base64 characters, enough to need lines of 64, 64 and 8, so the
  // wrapping is exercised.
  PemBlock b{"CERTIFICATE", {}, std::vector<uint8_t>(100, 0x5a)};
  std::string text = b.to_pem();
  EXPECT_EQ(text.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
  EXPECT_EQ(text.substr(29 + 64, 2), "\r\n");
  auto back = parse_pem(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, b);
  // Bare "\n" line ends are used in both rejected inputs. This one fails on the differing BEGIN
  // and END labels, the next on padding in the middle of the base64 text.
  EXPECT_FALSE(parse_pem("-----BEGIN X-----\nAAAA\n-----END Y-----\n").has_value());
  EXPECT_FALSE(parse_pem("-----BEGIN X-----\nAA=A\n-----END X-----\n").has_value());
}

}  // namespace
}  // namespace halvex
