#pragma once
// The wall-clock time at which the system last started.

#include <chrono>
#include <optional>

namespace orvane::platform {

// Now minus the time since boot (suspended time included); none when a clock cannot be read.
std::optional<std::chrono::system_clock::time_point> system_boot_time();

}  // namespace orvane::platform
