/*
 * Works out when the system booted by subtracting the time since boot from the wall clock.
 */
#include "platform/boot_time.h"

#include <time.h>

namespace orvane::platform {

std::optional<std::chrono::system_clock::time_point> system_boot_time() {
  timespec since_boot{};
  // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out on Linux.
  if (::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  const auto up = std::chrono::seconds(since_boot.tv_sec) + std::chrono::nanoseconds(since_boot.tv_nsec);
  return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(up);
}

}  // namespace orvane::platform
