/*
 * Adapts the core's microsecond time function to the clock interface through one shared, stateless
 * object.
 */
#include "core_clock.h"

#include "core.h"

namespace {

class CoreClock final : public base::Clock {
 public:
  uint64_t now_us() const override { return core_time_us(); }
};

}  // namespace

const base::Clock& core_clock() {
  static const CoreClock clock;
  return clock;
}
