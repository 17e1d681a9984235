/*
 * Keeps the drawing target and the covered flag behind one mutex. Reads return copies, so nobody
 * holds a reference into the slot once the lock is released.
 */
#include "stream/surface/embedded_target.h"

namespace orvane::stream::surface {

void EmbeddedTargetSlot::set(std::optional<EmbeddedTarget> target) {
  std::lock_guard lock(mu_);
  target_ = target;
}

std::optional<EmbeddedTarget> EmbeddedTargetSlot::get() const {
  std::lock_guard lock(mu_);
  return target_;
}

void EmbeddedTargetSlot::set_covered(bool covered) {
  std::lock_guard lock(mu_);
  covered_ = covered;
}

bool EmbeddedTargetSlot::covered() const {
  std::lock_guard lock(mu_);
  return covered_;
}

// Built on the first call, which C++ makes safe across threads.
EmbeddedTargetSlot& embedded_target_slot() {
  static EmbeddedTargetSlot slot;
  return slot;
}

}  // namespace orvane::stream::surface
