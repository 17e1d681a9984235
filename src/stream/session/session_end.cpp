/*
 * Ends the session on the target's host, treating a host that does not answer, or one with no
 * pinned certificate, as having nothing to end. The single short connection attempt comes before
 * verify_host_identity because that starts with a probe of up to 45 s. Failures after that attempt
 * are returned.
 */
#include "stream/session/session_end.h"

#include "host/host_error.hpp"
#include "logging/log.h"
#include "stream/session/host_check.h"
#include "stream/session/host_client.h"
#include "stream/session/host_probe.h"

namespace orvane::stream {

using halvex::host::HostError;

namespace {
constexpr const char* kHostGone = "oturum kapatılmadı: yayıncı cevap vermiyor (kiralama bitti; makine silinmiş olmalı)";
}

base::Expected<void, StartError> end_session_on_host(const std::filesystem::path& identity_dir,
                                                     const StreamTarget& target, ProbePacer& pacer) {
  // Text that fails the check never reaches the resolver. Its error is not returned: it joins the
  // unresolvable and unreachable cases below.
  auto address = check_host_text(target.host)
                     ? resolve_host(target)
                     : base::Expected<SocketAddress, StartError>(start_failure(StartErrorKind::BadHost));
  if (!address || !reachable_once(*address, pacer)) {
    logging::info("stream", kHostGone);
    return {};
  }
  // No token is passed, so a stop request cannot abandon these steps.
  auto checked = ORVANE_TRY(verify_host_identity(identity_dir, target, std::nullopt, pacer));
  if (!checked.paired) return {};
  auto fail = [](const HostError& e) { return start_failure(StartErrorKind::SessionNotEnded, e.text()); };
  if (!checked.host->paired_client()) return fail(HostError::of(HostError::Kind::Unauthenticated));
  auto https = checked.host->https_address();
  if (!https) return fail(https.error());
  const halvex::ClientInfo info{checked.host->unique_id(), halvex::Uuid::random_v4()};
  auto cancelled =
      checked.host->with_client([&](const halvex::HostHttpClient& client) { return client.cancel(info, *https); });
  if (!cancelled) return fail(cancelled.error());
  // The result has two layers: with_client's own failure is handled above, the request's here.
  if (!*cancelled) return fail(HostError::backend(cancelled->error()));
  if (!(*cancelled)->cancelled) return {};
  if (auto read = checked.host->refresh(); !read) return fail(read.error());
  return {};
}

}  // namespace orvane::stream
