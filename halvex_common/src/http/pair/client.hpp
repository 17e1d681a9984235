/*
 * Steps through sending and receiving states, each holding just the values that later steps still
 * need. The host's certificate moves from state to state until it is handed to the driver; what
 * stays the same throughout, such as key, salt and client secret, sits in the object. An object
 * serves one pairing and can't be reset.
 */
#pragma once
// The client's side of PIN pairing as a state machine without input or output of its own: the
// driver asks poll_output what to send and hands each reply to handle_response.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crypto/openssl.hpp"
#include "http/client/pinned_tls.hpp"
#include "http/pair/pair_error.hpp"
#include "http/pair_messages.hpp"
#include "http/server_info.hpp"

namespace halvex {

// kind decides which optional is filled: request for the two sending kinds, server_identifier for
// SetServerIdentifier, neither for Success.
struct PairingOutput {
  enum class Kind { SendHttpPairRequest, SetServerIdentifier, SendHttpsPairRequest, Success };
  Kind kind;
  std::optional<PairRequest> request;
  std::optional<ServerIdentifier> server_identifier;
};

class ClientPairing {
 public:
  static base::Expected<ClientPairing, PairError> create(PemBlock client_certificate, PemBlock client_private_key,
                                                         const ServerVersion& host_version, std::string device_name,
                                                         PairPin pin);
  // Due in the Send states, in SetCertificate and in Success; in a Recv state or after an error it
  // ends the process.
  base::Expected<PairingOutput, PairError> poll_output();
  // Due exactly once after each request that poll_output returned; an error result is final, and
  // no later call is allowed.
  base::Expected<void, PairError> handle_response(PairResponse response);

  // The name of the current state, as it is logged.
  const char* state_name() const;
  bool uses_sha256() const { return use_sha256_; }

  // First in State, so a default-built object starts as Error until create gives it SendPhase1.
  struct Error {};
  struct SendPhase1 {
    std::array<uint8_t, 16> challenge;
  };
  struct RecvPhase1 {
    std::array<uint8_t, 16> challenge;
  };
  struct SendPhase2 {
    std::array<uint8_t, 16> challenge;
    PemBlock server_certificate;
    std::vector<PemBlock> server_issuers;
  };
  struct RecvPhase2 {
    std::array<uint8_t, 16> challenge;
    PemBlock server_certificate;
    std::vector<PemBlock> server_issuers;
  };
  struct SendPhase3 {
    std::array<uint8_t, 16> challenge;
    PemBlock server_certificate;
    std::vector<PemBlock> server_issuers;
    // Came with the second reply and is compared once the third is in.
    std::vector<uint8_t> server_response_hash;
    std::array<uint8_t, 16> server_challenge;
  };
  struct RecvPhase3 {
    std::array<uint8_t, 16> challenge;
    PemBlock server_certificate;
    std::vector<PemBlock> server_issuers;
    std::vector<uint8_t> server_response_hash;
  };
  // The issuers and the challenge have served their checks by now and are dropped.
  struct SendPhase4 {
    PemBlock server_certificate;
  };
  struct RecvPhase4 {
    PemBlock server_certificate;
  };
  struct SetCertificate {
    PemBlock server_certificate;
  };
  struct SendPhase5 {};
  struct RecvPhase5 {};
  struct Success {};
  using State = std::variant<Error, SendPhase1, RecvPhase1, SendPhase2, RecvPhase2, SendPhase3, RecvPhase3, SendPhase4,
                             RecvPhase4, SetCertificate, SendPhase5, RecvPhase5, Success>;

 private:
  ClientPairing() = default;
  size_t digest_len() const { return use_sha256_ ? 32 : 20; }
  base::Unexpected<PairError> refuse(std::string_view reason, PairError::Kind kind,
                                     std::vector<std::pair<std::string, std::string>> extra = {});
  base::Unexpected<PairError> crypto_failure(CryptoError e);
  base::Expected<PairingOutput, PairError> poll_inner();
  base::Expected<void, PairError> handle_inner(PairResponse response);

  PemBlock client_certificate_;
  PemBlock client_private_key_;
  std::string device_name_;
  State state_;
  std::array<uint8_t, 16> salt_{};
  std::array<uint8_t, 16> aes_key_{};
  std::array<uint8_t, 16> client_secret_{};
  // Set once in create; it picks the digest for the key and for both challenge hashes, so all of
  // them agree.
  bool use_sha256_ = false;
  OpenSslCrypto crypto_;
};

// The pairing key: the first 16 bytes of the digest of salt || the PIN's ASCII digits.
std::array<uint8_t, 16> derive_pairing_key(bool use_sha256, const std::array<uint8_t, 16>& salt, const PairPin& pin);

}  // namespace halvex
