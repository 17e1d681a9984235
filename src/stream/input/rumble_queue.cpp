/*
 * Passes rumble requests between threads through one mutex-guarded list that stays in order of
 * last update.
 */
#include "stream/input/rumble_queue.h"

#include <utility>

namespace orvane::stream::input {

void RumbleQueue::queue(const PendingRumble& request) {
  std::lock_guard lock(mutex_);
  // The replacement goes to the back, so a request sent again loses its earlier place.
  std::erase_if(requests_,
                [&](const PendingRumble& r) { return r.controller == request.controller && r.kind == request.kind; });
  requests_.push_back(request);
}

std::vector<PendingRumble> RumbleQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

RumbleQueue& rumble_queue() {
  static RumbleQueue queue;
  return queue;
}

}  // namespace orvane::stream::input
