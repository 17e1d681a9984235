#pragma once
// The async run time of the page commands: a few task workers for asynchronous commands, and a
// blocking pool that grows a thread per waiting job (up to a cap) for work that may block for long.
// Jobs must not throw; the dispatcher catches what its bodies throw before a job ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::dispatch {

class Runtime {
 public:
  explicit Runtime(std::size_t task_workers = 2, std::size_t max_blocking_threads = 64);
  ~Runtime();  // finishes every queued job, then joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> job);
  void spawn_blocking(std::function<void()> job);

  // Waits until no job is queued or running (or the limit passed); answers whether it became idle.
  bool wait_idle(std::chrono::milliseconds limit);
  std::size_t jobs_in_flight() const;

 private:
  struct Pool {
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
  };
  void worker(Pool& pool, bool blocking);
  void finish_job();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Pool tasks_;
  Pool blocking_;
  std::size_t max_blocking_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
};

}  // namespace orvane::dispatch
