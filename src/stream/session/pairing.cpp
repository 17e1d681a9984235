/*
 * Pairs this client with a host and pins the certificate learned on the way. An attempt first asks
 * verify_host_identity whether pairing is needed at all; if so, it publishes a fresh PIN, runs the
 * exchange, reads the host with the new certificate and only then touches the store. pair_host
 * repeats the attempt when the connection was lost. An existing pin is never replaced by a
 * different certificate.
 */
#include "stream/session/pairing.h"

#include <memory>

#include <base/random_bytes.h>

#include "crypto/openssl.hpp"
#include "host/host_error.hpp"
#include "http/pair/driver.hpp"
#include "logging/log.h"
#include "stream/identity/identity_store.h"
#include "stream/session/cancelled_check.h"
#include "stream/session/host_client.h"
#include "stream/session/pairing_rules.h"

namespace orvane::stream {

using halvex::host::HostError;

namespace {

HostError host_error_of(const halvex::PairingFlowError& e) {
  // The kind decides which of the two members is read, so it has to be tested before either is
  // dereferenced.
  if (e.kind == halvex::PairingFlowError::Kind::Request) return HostError::backend(*e.request);
  return HostError::pair(*e.pair);
}

base::Unexpected<StartError> attempt_failure(const HostError& e) {
  const StartErrorKind kind = is_lost_connection(e) ? StartErrorKind::PairLost : StartErrorKind::PairFailed;
  return start_failure(kind, e.text());
}

// Outcome of one attempt: success, an error, or "try again" (PairLost).
base::Expected<void, StartError> attempt(const PairingInputs& in) {
  // A refused identity is the one failure that leads on to pairing: the host may have dropped this
  // client while the pin is still stored. The error brought no handle back, so a new one is built
  // without the pin. Other failures, a stop among them, end the attempt.
  auto checked = verify_host_identity(in.identity_dir, in.target, in.token, *in.pacer);
  std::shared_ptr<halvex::host::StreamHost> host;
  if (!checked) {
    if (checked.error().kind != StartErrorKind::IdentityRefused) return base::unexpected(checked.error());
    host = ORVANE_TRY(build_client(in.identity_dir, in.target, in.token, *in.pacer));
  } else if (checked->paired) {
    return {};
  } else {
    host = checked->host;
  }
  ORVANE_TRY(check_cancelled(in.token));
  auto identity = load_or_create_identity(in.identity_dir);
  if (!identity) return start_failure(StartErrorKind::IdentityStore, to_string(identity.error()));

  std::array<std::uint8_t, 4> bytes{};
  base::random_bytes(bytes);
  const halvex::PairPin pin = pin_from_bytes(bytes);
  // The exchange below waits for this PIN to be entered on the host, so it has to be published
  // first. A repeated attempt that gets here draws and publishes another PIN.
  in.publish_pairing(pin.to_text(), in.target.host);
  logging::info("stream", "eşleştirme başladı: " + in.target.host + " (PIN makinede girilecek)");

  auto version = host->app_version();
  if (!version) return attempt_failure(version.error());
  auto https = host->https_address();
  if (!https) return attempt_failure(https.error());
  const halvex::ClientInfo info{host->unique_id(), halvex::Uuid::random_v4()};
  const halvex::PairingTarget where{host->http_address(), *https};
  const halvex::ClientIdentity pair_identity{identity->certificate, identity->private_key};

  // A stop ends the exchange's wait for the host (the PIN may take long to arrive); the host is then
  // told to forget the attempt by a request of its own, as the exchange's own was called off too.
  auto outcome = halvex::pair_with_host(halvex::HostHttpClient::host_agent_config().with_cancel(cancel_check(in.token)),
                                        info, where, pair_identity, *version, kPairingDeviceName, pin);
  // Asked before the outcome is read, so that a stop wins over success and failure alike; a
  // called-off exchange would otherwise be reported as a pairing error. The unpair result is
  // ignored because the answer is Abandoned either way.
  if (moved(in.token)) {
    (void)halvex::HostHttpClient().unpair(info, where.http_hostport);
    return start_failure(StartErrorKind::Abandoned);
  }
  // The exchange asked the host to forget a failed attempt itself.
  if (!outcome) return attempt_failure(host_error_of(outcome.error()));
  const halvex::ServerIdentifier learned = std::move(*outcome);

  auto client =
      halvex::HostHttpClient::with_certificates(identity->private_key, identity->certificate, learned.certificate);
  if (!client) return attempt_failure(HostError::backend(client.error()));
  host->install_pairing(std::move(*client),
                        halvex::host::PairedClient{identity->certificate, identity->private_key, learned});
  // Proves that the host answers under the new pairing before the store is consulted or written. A
  // connection lost here also counts as PairLost and can lead to another attempt.
  if (auto read = host->refresh(); !read) return attempt_failure(read.error());
  auto recorded = host->paired_client();
  if (!recorded) return start_failure(StartErrorKind::PairNoHostCert);

  const std::string key = store_key(in.target);
  auto pinned = load_host_certificate(in.identity_dir, key);
  if (!pinned) return start_failure(StartErrorKind::IdentityStore, to_string(pinned.error()));
  if (pinned->has_value()) {
    // Compared as PEM text. A different certificate leaves the stored one in place and ends with
    // IdentityChanged, which pair_host does not retry; an equal one falls through and is stored
    // again.
    if ((*pinned)->to_pem() != recorded->server_certificate.certificate.to_pem()) {
      logging::warn("stream",
                    in.target.host + " BAŞKA bir sertifika sundu; kayıt korunuyor, kullanıcı onayı gerekiyor");
      return start_failure(StartErrorKind::IdentityChanged);
    }
    logging::info("stream",
                  in.target.host + " sertifikası değişmemiş; yalnız eşleşme silinmişti, sessizce yeniden eşleşildi");
  }
  if (auto kept = remember_host_certificate(in.identity_dir, key, recorded->server_certificate.certificate); !kept)
    return start_failure(StartErrorKind::IdentityStore, to_string(kept.error()));
  return {};
}

}  // namespace

// The remainder keeps every argument within 0 to 9, so the result is dereferenced without a check.
// Bytes 250, 7, 13 and 99 give the PIN 0739.
halvex::PairPin pin_from_bytes(const std::array<std::uint8_t, 4>& bytes) {
  return *halvex::PairPin::from_digits(bytes[0] % 10, bytes[1] % 10, bytes[2] % 10, bytes[3] % 10);
}

bool is_lost_connection(const HostError& error) {
  return error.kind == HostError::Kind::Backend && error.request && error.request->connection_lost;
}

base::Expected<void, StartError> pair_host(const PairingInputs& inputs) {
  // With the limit at 3, PairLost in rounds 1 and 2 starts another attempt, and in round 3 it is
  // returned. Success and every other kind return from the round they occur in.
  for (int round = 1;; ++round) {
    auto done = attempt(inputs);
    if (done) return done;
    if (round >= kPairingAttempts || done.error().kind != StartErrorKind::PairLost) return done;
    logging::info("stream", to_string(done.error()) + "; yayıncı yeniden başlıyor olabilir, yeniden eşleşiliyor (" +
                                std::to_string(round) + "/" + std::to_string(kPairingAttempts) + ")");
  }
}

}  // namespace orvane::stream
