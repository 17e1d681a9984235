/*
 * Comparing and storing share one lock, and the listener then gets the caller's own event, so a
 * listener can call current() without blocking on this mutex.
 */
#include "stream/phase/status_notifier.h"

#include <utility>

namespace orvane::stream {

StatusNotifier::StatusNotifier(PhaseListener listener) : listener_(std::move(listener)), last_(PhaseIdle{}) {}

void StatusNotifier::publish(StreamPhaseEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (event == last_) return;
    last_ = event;
  }
  if (listener_) listener_(event);
}

StreamPhaseEvent StatusNotifier::current() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace orvane::stream
