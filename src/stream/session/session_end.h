#pragma once
// Ending the game session on the host when the page stops a stream for good: one short
// reachability check (a machine deleted at the end of the rental counts as ended), then "/cancel".

#include <filesystem>
#include <string>

#include "base/expected.h"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

base::Expected<void, StartError> end_session_on_host(const std::filesystem::path& identity_dir,
                                                     const StreamTarget& target, ProbePacer& pacer = real_pacer());

}  // namespace orvane::stream
