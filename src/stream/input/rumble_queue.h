#pragma once
// The host's rumble requests on their way from the engine's control thread to the main thread,
// which hands them to the controllers. The newest request per controller and kind wins: the host
// sends a new one whenever a strength changes, so an older one is stale by then.

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvane::stream::input {

enum class RumbleKind : std::uint16_t { Motors = 0, Triggers = 1 };

struct PendingRumble {
  RumbleKind kind = RumbleKind::Motors;
  std::uint16_t controller = 0;  // the controller number on the wire
  std::uint16_t low = 0;         // motors: low frequency; triggers: left
  std::uint16_t high = 0;        // motors: high frequency; triggers: right

  bool operator==(const PendingRumble&) const = default;
};

class RumbleQueue {
 public:
  // Any thread.
  void queue(const PendingRumble& request);
  // Everything queued, oldest first; the queue is left empty.
  std::vector<PendingRumble> take();

 private:
  std::mutex mutex_;
  std::vector<PendingRumble> requests_;  // guarded by mutex_; one per controller and kind
};

// The process's queue: the engine's listener fills it, the presenter on the main thread empties it.
RumbleQueue& rumble_queue();

}  // namespace orvane::stream::input
