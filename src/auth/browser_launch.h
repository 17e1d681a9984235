#pragma once
// Starting one browser program with an address and judging, within a short wait, whether it started.

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/expected.h"

namespace orvane::auth {

// How long a started browser has to fail before it counts as started, and how often it is looked at.
inline constexpr std::uint64_t kStartWaitMs = 800;
inline constexpr std::uint64_t kStartPollMs = 100;

// Runs `program` with `arguments` (each one argument, never through a shell), standard streams on
// the null device and the environment without LD_LIBRARY_PATH and LD_PRELOAD. Success when it exits
// with 0 within the wait, or still runs when the wait is over (it is then reaped by a thread of its
// own when it ends, never killed). Otherwise the reason: the system's text when it could not be
// started, "çıkış exit code: <n>" or "çıkış signal: <n>" when it ended.
base::Expected<void, std::string> launch_browser(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments, const base::Clock& clock);

}  // namespace orvane::auth
