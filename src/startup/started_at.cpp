/*
 * Reads the monotonic clock and measures whole milliseconds between two readings, so changes to
 * the wall clock do not disturb the result.
 */
#include "startup/started_at.h"

#include <time.h>

namespace orvane::startup {
namespace {

StartedAt monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return StartedAt{static_cast<uint64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

}  // namespace

StartedAt started_now() {
  return monotonic_now();
}

uint64_t elapsed_ms(const StartedAt& since) {
  return elapsed_ms(since, monotonic_now());
}

uint64_t elapsed_ms(const StartedAt& since, const StartedAt& now) {
  uint64_t secs = now.seconds - since.seconds;
  int64_t nanos = static_cast<int64_t>(now.nanos) - static_cast<int64_t>(since.nanos);
  // Borrows a second: from 5 s 999000000 ns to 6 s 0 ns, the differences 1 and -999000000 become 0
  // and 1000000, which is 1 ms.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= 1;
  }
  return secs * 1000 + static_cast<uint64_t>(nanos) / 1000000;
}

}  // namespace orvane::startup
