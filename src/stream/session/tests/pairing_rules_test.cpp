// The PIN's digits and the lost-connection rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/session/pairing.h"
#include "stream/session/pairing_rules.h"

namespace orvane::stream {
namespace {

// The bytes are given rather than drawn at random, so the mapping can be checked exactly: 255
// leaves 5, 10 leaves 0, 9 stays 9 and 0 stays 0, which reads "5090".
TEST(PairingPin, EachByteModuloTenGivesOneDigitInOrder) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::string pin;
  };
  // The PIN is compared as text because leading zeros count: "0123" has to keep its four digits.
  const std::vector<Case> cases = {
      {{255, 10, 9, 0}, "5090"},
      {{0, 0, 0, 0}, "0000"},
      {{10, 21, 32, 43}, "0123"},
      {{99, 199, 249, 250}, "9990"},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_from_bytes(c.bytes).to_text(), c.pin);
}

// Decided on what the transport said of the request, whatever its words: a refusal that mentions a
// reset connection is still a refusal.
TEST(PairingRetry, OnlyALostConnectionIsWorthAnotherAttempt) {
  using halvex::HttpClientError;
  using halvex::host::HostError;
  // Sets the flag apart from the message, so a row can pair any words with either answer.
  auto request = [](std::string message, bool lost) {
    auto e = HttpClientError::transport(std::move(message));
    e.connection_lost = lost;
    return HostError::backend(std::move(e));
  };
  struct Case {
    const char* name;
    HostError error;
    bool lost;
  };
  // The first and fourth rows both say "Connection reset by peer" but expect opposite answers, so
  // a rule that searched the message would fail one of them. Pairing errors are never a lost
  // connection.
  const std::vector<Case> cases = {
      {"a reset connection", request("Recv failure: Connection reset by peer", true), true},
      {"a reply cut short", request("transfer closed with 12 bytes remaining to read", true), true},
      {"a timed-out request", request("Operation timed out after 90000 milliseconds", false), false},
      {"a refusal in the words of a reset", request("Connection reset by peer", false), false},
      {"a wrong PIN", HostError::pair(halvex::PairError{halvex::PairErrorKind::FailedWrongPin, {}}), false},
      {"a busy host", HostError::pair(halvex::PairError{halvex::PairErrorKind::FailedAlreadyInProgress, {}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lost_connection(c.error), c.lost) << c.name;
}

}  // namespace
}  // namespace orvane::stream
