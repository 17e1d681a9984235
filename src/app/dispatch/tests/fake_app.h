/*
 * Records emitted events and the exit code, and queues jobs posted from other threads until the
 * test's thread pumps them. One mutex guards the queue and the recording calls, while the
 * condition variable wakes pump_until when a job arrives. Jobs are run with the mutex released.
 */
#pragma once
// A stand-in for the shell in dispatcher tests: the test's own thread is the main thread, and posted
// jobs run when the test pumps them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app_handle.h"

namespace orvane::dispatch::testing {

class FakeApp : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }

  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (emit_fails) return base::unexpected(shell::ShellError{"yayın kapalı"});
    events.emplace_back(std::string(event), payload);
    return {};
  }

  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    // A post from the main thread runs at once, ahead of queued jobs and even after set_loop_gone;
    // queuing it could leave a job that waits on it stuck.
    if (on_main_thread()) {
      job();
      return {};
    }
    {
      std::lock_guard lock(mutex_);
      if (loop_gone) return base::unexpected(shell::ShellError{"olay döngüsü bitti"});
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
    return {};
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code = code;
  }

  // Runs posted jobs here until `done` holds or the limit passes; answers whether `done` held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // The lock is held while done runs here, so done must not call emit or another method that
        // takes mutex_.
        cv_.wait_until(lock, deadline, [&] { return !jobs_.empty() || done(); });
        // An empty queue means done held or time ran out, and asking again tells which. A queued
        // job is still run past the deadline.
        if (jobs_.empty()) return done();
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      if (done()) return true;
    }
  }

  // Runs whatever is queued now.
  void pump_pending() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  void set_loop_gone() {
    std::lock_guard lock(mutex_);
    loop_gone = true;
  }

  bool emit_fails = false;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<int> exit_code;

 private:
  // Taken at construction, so build the fake on the thread that will pump it.
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool loop_gone = false;
};

}  // namespace orvane::dispatch::testing
