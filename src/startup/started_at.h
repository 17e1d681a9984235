#pragma once
// The instant start-up began, on the monotonic clock; later lines report milliseconds since it.

#include <cstdint>

namespace orvane::startup {

struct StartedAt {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
};

StartedAt started_now();
// Whole milliseconds elapsed since the instant (seconds x 1000 + nanoseconds / 1,000,000).
uint64_t elapsed_ms(const StartedAt& since);
// The same between two instants, `now` not before `since`.
uint64_t elapsed_ms(const StartedAt& since, const StartedAt& now);

}  // namespace orvane::startup
