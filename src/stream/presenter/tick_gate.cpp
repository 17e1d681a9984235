#include "stream/presenter/tick_gate.h"

#include <utility>

namespace orvane::stream::presenter {
namespace {

// Clears the pending mark when the job that holds it goes away, run or not, also when the tick
// throws.
class PendingMark {
 public:
  explicit PendingMark(std::shared_ptr<std::atomic<bool>> pending) : pending_(std::move(pending)) {}
  PendingMark(PendingMark&& other) noexcept : pending_(std::move(other.pending_)) {}
  PendingMark(const PendingMark&) = delete;
  PendingMark& operator=(const PendingMark&) = delete;
  PendingMark& operator=(PendingMark&&) = delete;
  ~PendingMark() {
    if (pending_) pending_->store(false, std::memory_order_release);
  }

 private:
  std::shared_ptr<std::atomic<bool>> pending_;
};

}  // namespace

TickGate::TickGate(MainThreadPost post, std::function<void()> tick)
    : post_(std::move(post)),
      tick_(std::make_shared<const std::function<void()>>(std::move(tick))),
      pending_(std::make_shared<std::atomic<bool>>(false)) {}

bool TickGate::request() {
  if (pending_->exchange(true, std::memory_order_acq_rel)) return true;
  // std::function needs a copyable callable; the mark is shared so that only the last copy clears.
  auto mark = std::make_shared<PendingMark>(pending_);
  auto job = [tick = tick_, mark]() mutable {
    (*tick)();
    mark.reset();
  };
  return post_(std::move(job));
}

}  // namespace orvane::stream::presenter
