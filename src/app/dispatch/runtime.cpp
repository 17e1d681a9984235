#include "app/dispatch/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace orvane::dispatch {

namespace {
// An idle blocking thread waits this long for more work before it ends.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(10);
}  // namespace

Runtime::Runtime(std::size_t task_workers, std::size_t max_blocking_threads, std::size_t jobs_per_lane)
    : max_blocking_(max_blocking_threads == 0 ? 1 : max_blocking_threads),
      per_lane_(jobs_per_lane == 0 ? 1 : jobs_per_lane) {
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

void Runtime::spawn_blocking(std::function<void()> job, std::string_view lane_name) {
  std::unique_lock lock(mutex_);
  ++in_flight_;
  auto lane = lanes_.try_emplace(std::string(lane_name)).first;
  lane->second.queue.push_back(std::move(job));
  lane_turns_.push_back(lane->first);
  if (blocking_idle_ >= startable() || blocking_live_ >= max_blocking_) {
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
      auto lost = std::move(lane->second.queue.back());
      lane->second.queue.pop_back();
      lane_turns_.pop_back();
      if (lane->second.queue.empty() && lane->second.running == 0) lanes_.erase(lane);
      --in_flight_;
      throw;
    }
  }
}

std::size_t Runtime::startable() const {
  std::size_t n = 0;
  for (const auto& [name, lane] : lanes_) {
    if (lane.running < per_lane_) n += std::min(lane.queue.size(), per_lane_ - lane.running);
  }
  return n;
}

Runtime::Lanes::iterator Runtime::next_lane() {
  for (auto turn = lane_turns_.begin(); turn != lane_turns_.end(); ++turn) {
    auto lane = lanes_.find(*turn);
    if (lane == lanes_.end() || lane->second.running >= per_lane_) continue;
    lane_turns_.erase(turn);
    return lane;
  }
  return lanes_.end();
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
    const auto lane = next_lane();
    if (lane == lanes_.end()) {
      if (stopping_) break;
      if (!blocking_wake_.wait_for(lock, kBlockingIdleLimit, [&] { return stopping_ || startable() > 0; })) break;
      continue;
    }
    // The lane stays in the map while one of its jobs runs (only an idle, empty lane is removed).
    auto job = std::move(lane->second.queue.front());
    lane->second.queue.pop_front();
    ++lane->second.running;
    --blocking_idle_;
    run(job, lock);
    ++blocking_idle_;
    --lane->second.running;
    if (lane->second.queue.empty() && lane->second.running == 0) lanes_.erase(lane);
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
