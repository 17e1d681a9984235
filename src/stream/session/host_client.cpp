/*
 * Gets a handle to the target's host in three layers, each calling the one before it. build_client
 * waits for the port and makes a first read, verify_host_identity repeats the read with the pinned
 * certificate if there is one, and paired_client turns a missing pin into an error. The first
 * failure goes straight up to the caller, and the start token travels down so that a stop can end
 * the waits.
 */
#include "stream/session/host_client.h"

#include "logging/log.h"
#include "stream/identity/client_unique_id.h"
#include "stream/identity/identity_store.h"
#include "stream/session/cancelled_check.h"
#include "stream/session/host_probe.h"

namespace orvane::stream {

base::Expected<std::shared_ptr<halvex::host::StreamHost>, StartError> build_client(
    const std::filesystem::path& identity_dir, const StreamTarget& target, const std::optional<StartToken>& token,
    ProbePacer& pacer) {
  // The refresh below is tried once, so a host that is still booting has to be waited for here.
  ORVANE_TRY(probe_host(target, token, pacer));
  // An identity that cannot be had is reported by the identity check, when a certificate is pinned.
  auto identity = load_or_create_identity(identity_dir);
  std::string unique_id = identity ? client_unique_id(identity->certificate) : std::string(kFallbackUniqueId);
  auto host = std::make_shared<halvex::host::StreamHost>(std::move(unique_id), target.host, target.http_port(),
                                                         halvex::HostHttpClient());
  // A stop ends a request that waits for the host (the stream start then ends as abandoned).
  host->set_cancel(cancel_check(token));
  if (auto read = host->refresh(); !read) return start_failure(StartErrorKind::HostNotAnswering, read.error().text());
  return host;
}

base::Expected<CheckedHost, StartError> verify_host_identity(const std::filesystem::path& identity_dir,
                                                             const StreamTarget& target,
                                                             const std::optional<StartToken>& token,
                                                             ProbePacer& pacer) {
  auto host = ORVANE_TRY(build_client(identity_dir, target, token, pacer));
  auto pinned = load_host_certificate(identity_dir, store_key(target));
  if (!pinned) return start_failure(StartErrorKind::IdentityStore, to_string(pinned.error()));
  // An empty record is no error: the handle has made its plain read, and paired = false leaves the
  // decision to the caller. Pairing goes on with this handle, while paired_client refuses it.
  if (!pinned->has_value()) return CheckedHost{std::move(host), false};
  auto identity = load_or_create_identity(identity_dir);
  if (!identity) return start_failure(StartErrorKind::IdentityStore, to_string(identity.error()));

  // The cause goes to the log alone. The error carries just the kind, which is what the pairing
  // code tests before it pairs again.
  auto refused = [&](const std::string& cause) -> base::Unexpected<StartError> {
    logging::info("stream",
                  target.host + " kayıtlı kimliği kabul etmedi; sebebi eşleşmeden sonra belirlenecek: " + cause);
    return start_failure(StartErrorKind::IdentityRefused);
  };
  auto client = halvex::HostHttpClient::with_certificates(identity->private_key, identity->certificate, **pinned);
  if (!client) return refused(halvex::host::HostError::backend(client.error()).text());
  // Must come before the second refresh, which would otherwise go out without the pinned
  // certificate and say nothing about whether the host still accepts this client.
  host->install_pairing(std::move(*client), halvex::host::PairedClient{identity->certificate, identity->private_key,
                                                                       halvex::ServerIdentifier{**pinned}});
  if (auto read = host->refresh(); !read) {
    // A request that a stop ended says nothing of the host's view of this client.
    ORVANE_TRY(check_cancelled(token));
    return refused(read.error().text());
  }
  return CheckedHost{std::move(host), true};
}

base::Expected<std::shared_ptr<halvex::host::StreamHost>, StartError> paired_client(
    const std::filesystem::path& identity_dir, const StreamTarget& target, const std::optional<StartToken>& token,
    ProbePacer& pacer) {
  auto checked = ORVANE_TRY(verify_host_identity(identity_dir, target, token, pacer));
  if (!checked.paired) return start_failure(StartErrorKind::NotPaired);
  return checked.host;
}

}  // namespace orvane::stream
