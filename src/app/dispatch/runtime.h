#pragma once
// The async run time of the page commands: a few task workers for the quick first stage of
// asynchronous commands, and a blocking pool that grows a thread per waiting job (up to a cap) for
// work that may block for long. Blocking jobs come in lanes (one per command): a lane runs a few of
// its jobs at once and queues the rest, so any number of slow jobs of one kind leave the pool's other
// threads to the other lanes.
// Jobs must not throw; the dispatcher catches what its bodies throw before a job ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::dispatch {

class Runtime {
 public:
  explicit Runtime(std::size_t task_workers = 2, std::size_t max_blocking_threads = 64, std::size_t jobs_per_lane = 4);
  ~Runtime();  // waits for every queued and running job, then ends its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> job);
  void spawn_blocking(std::function<void()> job, std::string_view lane = {});

  // Waits until no job is queued or running (or the limit passed); answers whether it became idle.
  bool wait_idle(std::chrono::milliseconds limit);
  std::size_t jobs_in_flight() const;

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
  };
  using Lanes = std::map<std::string, Lane, std::less<>>;

  void task_worker();
  void blocking_worker();
  void run(std::function<void()>& job, std::unique_lock<std::mutex>& lock);
  // Jobs that a free thread could start now: those queued in lanes below their limit.
  std::size_t startable() const;
  // The lane whose next job a free thread takes: of the lanes with room, the one whose queued job
  // came first. End when none.
  Lanes::iterator next_lane();

  mutable std::mutex mutex_;
  std::condition_variable task_wake_;
  std::condition_variable blocking_wake_;
  std::condition_variable idle_;
  std::condition_variable blocking_gone_;
  std::deque<std::function<void()>> task_queue_;
  Lanes lanes_;
  std::deque<std::string> lane_turns_;  // lanes in the order their queued jobs arrived, one entry per job
  std::vector<std::thread> task_threads_;
  std::size_t blocking_live_ = 0;  // blocking threads are detached; counted here
  std::size_t blocking_idle_ = 0;
  std::size_t max_blocking_;
  std::size_t per_lane_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
};

}  // namespace orvane::dispatch
