#pragma once
// Resolving the target's host and probing its HTTP port, as the connection, the host client and
// the session end do it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

// The target's host and HTTP port resolved: its first address, or Unresolvable.
base::Expected<SocketAddress, StartError> resolve_host(const StreamTarget& target);

struct ProbeOutcome {
  std::uint64_t elapsed_ms = 0;
  unsigned attempts = 0;
};

// Until the port accepts a connection: an attempt every 250 ms, each with 2 s to connect, for 45 s.
// Abandoned once the token moves; Unreachable after the limit.
base::Expected<ProbeOutcome, StartError> probe_host(const StreamTarget& target, const std::optional<StartToken>& token,
                                                    ProbePacer& pacer = real_pacer());

// One connection attempt with the session end's limit: whether the port answered in time. The
// attempt's report ends the wait, a refused connection as much as an accepted one.
bool reachable_once(const SocketAddress& address, ProbePacer& pacer = real_pacer());

}  // namespace orvane::stream
