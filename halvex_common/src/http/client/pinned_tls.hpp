#pragma once
// TLS to a host whose self-signed certificate was learned in pairing: the client certificate is
// presented, and the host is accepted only when it shows exactly the pinned certificate.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "crypto/pem.hpp"
#include "http/client/client_error.hpp"

namespace halvex {

// The host's identity learned in pairing.
struct ServerIdentifier {
  PemBlock certificate;
};

inline std::string to_string(const ServerIdentifier& id) {
  return "ServerIdentifier(" + to_string(id.certificate) + ")";
}

// Shared by every copy of a host client; never changed after construction.
struct PinnedTlsMaterial {
  std::vector<uint8_t> client_certificate_der;
  std::vector<uint8_t> client_key_der;
  std::vector<uint8_t> pinned_certificate_der;
};

// One connection's view: the shared material and what went wrong, if anything.
struct PinnedTlsState {
  std::shared_ptr<const PinnedTlsMaterial> material;
  TlsFailure failure = TlsFailure::None;
};

// curl's CURLOPT_SSL_CTX_FUNCTION: restricts the context to TLS 1.2 and 1.3, turns session
// resumption off, installs the client certificate and key, and replaces chain building by the
// byte-for-byte comparison with the pinned certificate. userptr is a PinnedTlsState.
CURLcode configure_pinned_tls(CURL* curl, void* ssl_ctx, void* userptr);

// Whether the DER encoding of the presented certificate equals the pinned bytes.
bool matches_pinned(const std::vector<uint8_t>& presented_der, const std::vector<uint8_t>& pinned_der);

}  // namespace halvex
