#pragma once
// Runs one pairing against a host: plain HTTP for the first four exchanges, HTTPS pinned to the
// host's certificate for the fifth. On any failure the host is asked to forget the attempt.
#include <string>

#include "crypto/openssl.hpp"
#include "http/client/transport.hpp"
#include "http/pair/client.hpp"

namespace halvex {

struct PairingFlowError {
  enum class Kind { Request, Pair };
  Kind kind;
  std::optional<HttpClientError> request;
  std::optional<PairError> pair;
  std::string text() const { return kind == Kind::Request ? request->text() : pair->text(); }
};

struct PairingTarget {
  std::string http_hostport;   // the host's HTTP address
  std::string https_hostport;  // the same host at the HTTPS port its server info names
};

// plain_client makes the plain-HTTP requests (normally host_agent_config()); the pinned HTTPS
// client is built from identity and the certificate learned in the first exchange. Returns the
// host certificate to pin.
base::Expected<ServerIdentifier, PairingFlowError> pair_with_host(const HostHttpClient& plain_client,
                                                                  const ClientInfo& info, const PairingTarget& target,
                                                                  const ClientIdentity& identity,
                                                                  const ServerVersion& host_version,
                                                                  const std::string& device_name, PairPin pin);

}  // namespace halvex
