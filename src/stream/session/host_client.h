#pragma once
// The host handle for a target and the check whether the host still accepts this client: with a
// certificate pinned for the target, one round of HTTPS reads with the client identity tells.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "crypto/pem.hpp"
#include "host/stream_host.hpp"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

struct CheckedHost {
  std::shared_ptr<halvex::host::StreamHost> host;
  bool paired = false;
};

// Waits for the host's port, then reads its server info once over plain HTTP.
base::Expected<std::shared_ptr<halvex::host::StreamHost>, StartError> build_client(
    const std::filesystem::path& identity_dir, const StreamTarget& target, const std::optional<StartToken>& token,
    ProbePacer& pacer = real_pacer());

// build_client, then, when a certificate is pinned for the target, the HTTPS reads with it.
// IdentityRefused when those fail, whatever the cause.
base::Expected<CheckedHost, StartError> verify_host_identity(const std::filesystem::path& identity_dir,
                                                             const StreamTarget& target,
                                                             const std::optional<StartToken>& token,
                                                             ProbePacer& pacer = real_pacer());

// A verified, paired host; NotPaired when nothing is pinned for the target.
base::Expected<std::shared_ptr<halvex::host::StreamHost>, StartError> paired_client(
    const std::filesystem::path& identity_dir, const StreamTarget& target, const std::optional<StartToken>& token,
    ProbePacer& pacer = real_pacer());

}  // namespace orvane::stream
