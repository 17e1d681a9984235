#pragma once
// The real monotonic clock, for production code that takes a base::Clock&.
#include <chrono>

#include "base/clock.h"

namespace base {

class SteadyClock final : public Clock {
 public:
  uint64_t now_us() const override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  }
};

// One shared instance; it holds no state, so any thread may read it.
inline const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace base
