#pragma once
// The real monotonic clock behind base::Clock, for production code that takes a Clock&.
#include <chrono>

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

}  // namespace base
