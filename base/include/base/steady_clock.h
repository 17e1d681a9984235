#pragma once
// The process's monotonic clock, for production wiring of units that take a base::Clock.
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace base {

class SteadyClock final : public Clock {
 public:
  uint64_t now_us() const override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};

inline const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace base
