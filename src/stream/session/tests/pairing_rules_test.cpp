// The PIN's digits and the lost-connection rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/session/pairing.h"
#include "stream/session/pairing_rules.h"

namespace orvane::stream {
namespace {

TEST(PairingPin, EachByteModuloTenGivesOneDigitInOrder) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::string pin;
  };
  const std::vector<Case> cases = {
      {{255, 10, 9, 0}, "5090"},
      {{0, 0, 0, 0}, "0000"},
      {{10, 21, 32, 43}, "0123"},
      {{99, 199, 249, 250}, "9990"},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_from_bytes(c.bytes).to_text(), c.pin);
}

TEST(PairingRetry, OnlyALostConnectionIsWorthAnotherAttempt) {
  struct Case {
    std::string text;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"request: io: ConnectionReset", true},
      {"request: ConnectionAborted", true},
      {"request: ConnectionRefused", true},
      {"request: BrokenPipe", true},
      {"request: UnexpectedEof", true},
      {"request: curl: Recv failure: Connection reset by peer", true},
      {"request: curl: Failed to connect to 127.0.0.1 port 1: Couldn't connect to server", true},
      {"request: curl: Empty reply from server", true},
      {"pairing: failed to pair because the pin was incorrect", false},
      {"pairing: another device is currently pairing with the server", false},
      {"request: curl: Operation timed out after 90000 milliseconds with 0 bytes received", false},
      {"request: connectionreset", false},  // the marks are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(is_lost_connection(c.text), c.lost) << c.text;
}

}  // namespace
}  // namespace orvane::stream
