#pragma once
// At most one presenter tick waits on the main thread at any time. The decoder asks for a tick
// per picture and a ticker every 4 ms; while one is queued, further requests are absorbed, so the
// presentation follows the main thread's pace rather than the decoder's.

#include <atomic>
#include <functional>
#include <memory>

namespace orvane::stream::presenter {

// Queues a job for the main thread's loop; false when the loop no longer accepts jobs (the job is
// then dropped unrun). Called on the main thread it may run the job at once.
using MainThreadPost = std::function<bool(std::function<void()> job)>;

class TickGate {
 public:
  TickGate(MainThreadPost post, std::function<void()> tick);
  TickGate(const TickGate&) = delete;
  TickGate& operator=(const TickGate&) = delete;

  // Any thread. True when a tick was pending already or is queued now, false when posting failed.
  // The queued job clears the pending mark when it has run, and also when it is dropped unrun.
  bool request();

  bool pending() const { return pending_->load(std::memory_order_acquire); }

 private:
  MainThreadPost post_;
  std::shared_ptr<const std::function<void()>> tick_;
  // Shared with every queued job, which may outlive the gate in the loop's queue.
  std::shared_ptr<std::atomic<bool>> pending_;
};

}  // namespace orvane::stream::presenter
