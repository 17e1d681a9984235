#include "app/dispatch/runtime.h"

#include <pthread.h>

namespace orvane::dispatch {

namespace {
// An idle blocking thread waits this long for more work before it ends.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(10);
}  // namespace

Runtime::Runtime(std::size_t task_workers, std::size_t max_blocking_threads)
    : max_blocking_(max_blocking_threads == 0 ? 1 : max_blocking_threads) {
  if (task_workers == 0) task_workers = 1;
  for (std::size_t i = 0; i < task_workers; ++i) task_threads_.emplace_back([this] { task_worker(); });
}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  // Jobs may queue further jobs (a task hands its work to the blocking pool), so the run time ends
  // only once nothing is left anywhere.
  idle_.wait(lock, [&] { return in_flight_ == 0; });
  stopping_ = true;
  task_wake_.notify_all();
  blocking_wake_.notify_all();
  blocking_gone_.wait(lock, [&] { return blocking_live_ == 0; });
  lock.unlock();
  for (auto& t : task_threads_) t.join();
}

void Runtime::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
    task_queue_.push_back(std::move(job));
  }
  task_wake_.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  ++in_flight_;
  blocking_queue_.push_back(std::move(job));
  if (blocking_idle_ >= blocking_queue_.size() || blocking_live_ >= max_blocking_) {
    lock.unlock();
    blocking_wake_.notify_one();
    return;
  }
  // The new thread counts as idle until it takes a job, so a burst of calls starts one thread each.
  ++blocking_live_;
  ++blocking_idle_;
  try {
    std::thread([this] { blocking_worker(); }).detach();
  } catch (...) {
    --blocking_live_;
    --blocking_idle_;
    if (blocking_live_ == 0) {
      // No thread can take the job: give it back to the caller's error handling.
      auto lost = std::move(blocking_queue_.back());
      blocking_queue_.pop_back();
      --in_flight_;
      throw;
    }
  }
}

void Runtime::run(std::function<void()>& job, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  job();
  job = nullptr;
  lock.lock();
  if (--in_flight_ == 0) idle_.notify_all();
}

void Runtime::task_worker() {
  pthread_setname_np(pthread_self(), "orvane-task");
  std::unique_lock lock(mutex_);
  for (;;) {
    task_wake_.wait(lock, [&] { return stopping_ || !task_queue_.empty(); });
    if (task_queue_.empty()) return;  // stopping and nothing left
    auto job = std::move(task_queue_.front());
    task_queue_.pop_front();
    run(job, lock);
  }
}

void Runtime::blocking_worker() {
  pthread_setname_np(pthread_self(), "orvane-blocking");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocking_queue_.empty()) {
      if (stopping_) break;
      if (!blocking_wake_.wait_for(lock, kBlockingIdleLimit, [&] { return stopping_ || !blocking_queue_.empty(); }))
        break;
      continue;
    }
    auto job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    --blocking_idle_;
    run(job, lock);
    ++blocking_idle_;
  }
  --blocking_idle_;
  --blocking_live_;
  // Notifies only after this thread is completely done with the run time's members.
  std::notify_all_at_thread_exit(blocking_gone_, std::move(lock));
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

std::size_t Runtime::jobs_in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace orvane::dispatch
