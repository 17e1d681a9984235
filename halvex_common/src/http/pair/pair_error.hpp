#pragma once
// The error kinds of PIN pairing and their fixed texts. A pairing error's text reaches the user
// ("pairing: failed to pair because the pin was incorrect").
#include <base/error_list.h>

#include <string>

#include "crypto/openssl.hpp"

namespace halvex {

// Crypto's text goes on with the cryptography error's.
#define HALVEX_PAIR_ERROR_LIST(X)                                                   \
  X(FailedAlreadyInProgress, "another device is currently pairing with the server") \
  X(FailedWrongPin, "failed to pair because the pin was incorrect")                 \
  X(Failed, "failed")                                                               \
  X(Crypto, "crypto: ")
BASE_DEFINE_ERROR_LIST(PairErrorKind, HALVEX_PAIR_ERROR_LIST)

struct PairError {
  using Kind = PairErrorKind;
  Kind kind;
  CryptoError crypto;
  std::string text() const;
};

// The kind, and the cryptography error for Crypto, as logs show it.
std::string to_string(const PairError& e);

}  // namespace halvex
