/*
 * Stands in for the running application: jobs posted to the main thread run at once inside the
 * call, and emitted events pile up in a locked list that tests read back in order.
 */
#pragma once
// An application handle for the tray's tests: the calling thread is the main thread, events are
// recorded.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"

namespace orvane::tray::testing {

class FakeApp : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return {};
  }
  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    // With loop_gone set the job is dropped unrun and the caller gets this error text.
    if (loop_gone) return base::unexpected(shell::ShellError{"olay döngüsü yok"});
    job();
    return {};
  }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}

  // Returns a copy, so the lock ends with the call.
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool loop_gone = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace orvane::tray::testing
