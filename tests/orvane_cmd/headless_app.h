#pragma once
// The application handle of orvane-cmd: the shell's rules without windows. The thread that made it
// is the main thread and runs the GLib main loop; work from other threads reaches it through the
// default main context, events are printed as lines.

#include <glib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "line_output.h"
#include "shell/app_handle.h"

namespace orvane::cmd {

class HeadlessApp : public shell::AppHandle {
 public:
  explicit HeadlessApp(std::shared_ptr<LineOutput> out);
  ~HeadlessApp() override;

  std::shared_ptr<shell::Window> window(std::string_view label) override;
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override;
  shell::ShellResult<void> repeat_on_main_thread(std::chrono::milliseconds period, std::function<bool()> step) override;
  bool on_main_thread() const override;
  void request_exit(int code) override;

  // Runs the main loop until an exit request; answers the requested exit code.
  int run();

 private:
  std::shared_ptr<LineOutput> out_;
  std::thread::id main_thread_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  bool loop_ended_ = false;
  std::atomic<int> exit_code_{0};
};

}  // namespace orvane::cmd
