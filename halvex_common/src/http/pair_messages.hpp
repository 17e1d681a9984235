#pragma once
// The values that travel in PIN pairing: the PIN, the five "/pair" requests and their replies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/expected.h>

#include "crypto/pem.hpp"
#include "http/reply_error.hpp"

namespace halvex {

class QueryWriter;

class PairPin {
 public:
  // None when a digit is 10 or more.
  static std::optional<PairPin> from_digits(uint8_t d1, uint8_t d2, uint8_t d3, uint8_t d4);
  const std::array<uint8_t, 4>& digits() const { return digits_; }
  std::string to_text() const;
  std::array<uint8_t, 4> ascii() const;

 private:
  explicit PairPin(std::array<uint8_t, 4> d) : digits_(d) {}
  std::array<uint8_t, 4> digits_;
};

struct PairPhase1Request {
  std::string device_name;
  std::array<uint8_t, 16> salt{};
  PemBlock client_certificate;
};
struct PairPhase2Request {
  std::string device_name;
  std::vector<uint8_t> encrypted_challenge;
};
struct PairPhase3Request {
  std::string device_name;
  std::vector<uint8_t> encrypted_challenge_response_hash;
};
struct PairPhase4Request {
  std::string device_name;
  std::vector<uint8_t> client_pairing_secret;
};
struct PairPhase5Request {
  std::string device_name;
};

struct PairResponse;

struct PairRequest {
  static constexpr std::string_view kPath = "/pair";
  using Reply = PairResponse;
  std::variant<PairPhase1Request, PairPhase2Request, PairPhase3Request, PairPhase4Request, PairPhase5Request> phase;

  // Pairing replies carry the host's secrets: their bodies stay out of the log.
  static constexpr bool kLogBody = false;

  int phase_number() const { return static_cast<int>(phase.index()) + 1; }
  void write_query(QueryWriter& writer) const;
  static base::Expected<PairResponse, ResponseError> read(std::string_view body);
};

// The variant and the device name; byte values are never shown.
std::string to_string(const PairRequest& record);

struct PairPhase1Response {
  bool paired = false;
  std::optional<PemBlock> certificate;
  // The certificates after the host's own in the same text: the issuers a host keeps beside a
  // certificate that another key signed.
  std::vector<PemBlock> issuers = {};
};
struct PairPhase2Response {
  bool paired = false;
  std::vector<uint8_t> encrypted_response;
};
struct PairPhase3Response {
  bool paired = false;
  std::vector<uint8_t> server_pairing_secret;
};
struct PairPhase4Response {
  bool paired = false;
};

struct PairResponse {
  std::variant<PairPhase1Response, PairPhase2Response, PairPhase3Response, PairPhase4Response> phase;
  int phase_number() const { return static_cast<int>(phase.index()) + 1; }
};

// The record with its fields, as logs show it.
std::string to_string(const PairResponse& record);

base::Expected<PairResponse, ResponseError> parse_pair_response(std::string_view body);
inline base::Expected<PairResponse, ResponseError> PairRequest::read(std::string_view body) {
  return parse_pair_response(body);
}

struct UnpairResponse {};

inline std::string to_string(const UnpairResponse&) {
  return "UnpairResponse";
}

struct UnpairRequest {
  static constexpr std::string_view kPath = "/unpair";
  using Reply = UnpairResponse;
  static constexpr bool kLogBody = true;
  void write_query(QueryWriter&) const {}
  // The body is read and dropped, whatever it holds.
  static base::Expected<UnpairResponse, ResponseError> read(std::string_view) { return UnpairResponse{}; }
};

inline std::string to_string(const UnpairRequest&) {
  return "UnpairRequest";
}

}  // namespace halvex
