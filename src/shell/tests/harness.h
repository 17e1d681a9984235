#pragma once
// Drives the GTK shell in tests: a shell on the stand-in page, a recording command handler, and helpers
// that wait on the main loop and run script in the page.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/shell.h"
#include "shell/gtk/shell_core.h"
#include "test_support/temp_dir.h"

namespace orvane::shell::gtk::testing {

bool have_display();

// A private XDG data folder for one test.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_{"orvane-shell-test"};
  test_support::ScopedEnv data_home_;
};

struct Recorded {
  std::string name;
  nlohmann::json args;
  std::optional<CommandRaw> raw;
};

class Harness {
 public:
  Harness();
  ~Harness();

  // Answers for commands other than app_config and log_client_line (those are built in).
  std::function<std::optional<CommandReply>(const Command&)> answer;
  // The page to serve (the stand-in page when null).
  const page::EmbeddedAssets* assets = nullptr;
  // Called once the shell is built, before its loop runs (for a real command handler and state).
  std::function<void(Shell&)> before_run;
  // Replaces the recording of run events.
  RunEventHandler on_run_event;

  // Builds the shell and runs `scenario` once the page window exists; the scenario ends the loop with
  // request_exit. Returns the loop's exit code.
  ShellResult<int> run(std::function<void(Harness&)> scenario);

  std::shared_ptr<ShellCore> core() const { return core_; }
  WebKitWebView* view() const;
  std::vector<Recorded> commands() const;
  std::vector<std::string> log_lines() const;
  std::vector<RunEventKind> run_events() const;
  bool has_command(const std::string& name) const;
  bool has_log_line(const std::string& prefix) const;

  // Spins the main loop until `done` holds or `timeout_ms` passes; answers whether it holds.
  static bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000);
  // Runs the body of an async function in the page's main frame and returns its value as JSON.
  std::optional<nlohmann::json> eval(const std::string& body, int timeout_ms = 30000);

  const TempHome& home() const { return home_; }
  int focus_hook_calls() const { return focus_calls_.load(); }

 private:
  TempHome home_;
  std::shared_ptr<ShellCore> core_;
  std::unique_ptr<Shell> shell_;
  mutable std::mutex mutex_;
  std::vector<Recorded> commands_;
  std::vector<std::string> log_lines_;
  std::vector<RunEventKind> events_;
  std::atomic<int> focus_calls_{0};
};

}  // namespace orvane::shell::gtk::testing
