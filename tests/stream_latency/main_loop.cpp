/*
 * A mutex-guarded queue whose jobs run unlocked, so a job may itself post or close.
 */
#include "main_loop.h"

#include <utility>

namespace orvane::bench {

bool MainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
  return true;
}

void MainLoop::run_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  while (true) {
    // Jobs still queued past `until` run too: the wait ends the loop only on an empty queue.
    if (!posted_.wait_until(lock, until, [this] { return !jobs_.empty(); })) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // a job's captures go before the next one runs
    lock.lock();
  }
}

void MainLoop::close() {
  // Outlives the lock, so the dropped jobs' captures are destroyed with the mutex free.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace orvane::bench
