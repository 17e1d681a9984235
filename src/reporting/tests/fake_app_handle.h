/*
 * Stands in for the shell in tests: events are stored under a lock, exit requests are only
 * counted, and posted jobs run at once on the calling thread.
 */
#pragma once
// An application handle without a window, recording what is asked of it.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace orvane::testing {

class FakeAppHandle : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.emplace_back(std::string(event), payload);
    // The event is recorded before the failure is returned, so failed emits show up in emitted()
    // and count() too.
    if (fail_emit) return base::unexpected(shell::ShellError{"event loop is gone"});
    return {};
  }
  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    job();
    return {};
  }
  bool on_main_thread() const override { return true; }
  void request_exit(int code) override {
    exit_requests.fetch_add(1);
    last_exit_code.store(code);
  }

  std::vector<std::pair<std::string, nlohmann::json>> emitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy made under the lock. The stored payloads are plain json, which sorts object
    // keys, so the emitted key order cannot be checked here.
    return emitted_;
  }
  size_t count(std::string_view event) const {
    size_t n = 0;
    // Goes through emitted(), which takes the lock; holding mu_ here as well would deadlock.
    for (const auto& e : emitted()) n += e.first == event;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.clear();
  }

  std::atomic<bool> fail_emit{false};
  std::atomic<int> exit_requests{0};
  std::atomic<int> last_exit_code{-1};

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
};

}  // namespace orvane::testing
