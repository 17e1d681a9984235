/*
 * Drives a ClientPairing to its end: it polls for a step, carries it out over the network and
 * feeds the reply back, until Success or the first error. The certificate learned on the way goes
 * into a second client for the last exchange and becomes the result. Each failure passes through
 * one of two lambdas that first ask the host to unpair.
 */
#include "http/pair/driver.hpp"

namespace halvex {

base::Expected<ServerIdentifier, PairingFlowError> pair_with_host(const HostHttpClient& plain_client,
                                                                  const ClientInfo& info, const PairingTarget& target,
                                                                  const ClientIdentity& identity,
                                                                  const ServerVersion& host_version,
                                                                  const std::string& device_name, PairPin pin) {
  // The outcome of unpair is dropped, so the caller sees the error that stopped the pairing and
  // not one from the cleanup.
  auto forget = [&] { (void)plain_client.unpair(info, target.http_hostport); };
  auto pair_failed = [&](PairError e) -> base::Unexpected<PairingFlowError> {
    forget();
    return base::unexpected(PairingFlowError{PairingFlowError::Kind::Pair, std::nullopt, std::move(e)});
  };
  auto request_failed = [&](HttpClientError e) -> base::Unexpected<PairingFlowError> {
    forget();
    return base::unexpected(PairingFlowError{PairingFlowError::Kind::Request, std::move(e), std::nullopt});
  };

  auto pairing = ClientPairing::create(identity.certificate, identity.private_key, host_version, device_name, pin);
  if (!pairing) return pair_failed(pairing.error());
  std::optional<HostHttpClient> pinned_client;
  std::optional<ServerIdentifier> identifier;

  for (;;) {
    auto out = pairing->poll_output();
    if (!out) return pair_failed(out.error());
    switch (out->kind) {
      case PairingOutput::Kind::SendHttpPairRequest:
      case PairingOutput::Kind::SendHttpsPairRequest: {
        const bool https = out->kind == PairingOutput::Kind::SendHttpsPairRequest;
        // pinned_client is filled by then: ClientPairing gives SetServerIdentifier before the one
        // HTTPS request.
        const HostHttpClient& client = https ? *pinned_client : plain_client;
        auto reply = client.pair(https ? Scheme::Https : Scheme::Http, info,
                                 https ? target.https_hostport : target.http_hostport, *out->request);
        if (!reply) return request_failed(std::move(reply).error());
        // The reply goes in before the loop polls again, as poll_output is fatal while an answer
        // is due.
        if (auto h = pairing->handle_response(std::move(*reply)); !h) return pair_failed(h.error());
        break;
      }
      case PairingOutput::Kind::SetServerIdentifier: {
        auto client = HostHttpClient::with_certificates(identity.private_key, identity.certificate,
                                                        out->server_identifier->certificate);
        if (!client) return request_failed(std::move(client).error());
        // The HTTPS exchanges are called off as the plain ones are.
        pinned_client = client->with_cancel(plain_client.cancel_check());
        identifier = std::move(out->server_identifier);
        break;
      }
      // identifier was set by the same step that made pinned_client, and Success can't be reached
      // without it.
      case PairingOutput::Kind::Success: return std::move(*identifier);
    }
  }
}

}  // namespace halvex
