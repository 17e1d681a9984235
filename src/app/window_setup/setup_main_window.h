#pragma once
// The shell's set-up step for the main window: title and frame, the fit to the work area, the stream
// manager, the show-signal listener, the tray, "pencere hazır" and the start-up announcement.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/window_setup/frame_rules.h"
#include <cstdint>
#include "shell/app_handle.h"

namespace orvane::window_setup {

// What the step needs of the rest of the program. Parts that are absent are skipped.
struct MainWindowSetup {
  std::string version;   // the application version text
  bool dev_api = false;  // the built-in service address is a development one
  EnvLookup env = process_env();
  // Whole milliseconds since start-up began, for "pencere hazır".
  std::function<std::uint64_t()> elapsed_ms;

  // Keeps a clone of the handle for code that has no other way to reach the shell (set once).
  std::function<void(const std::shared_ptr<shell::AppHandle>&)> keep_app_handle;
  // The end of the desktop session: answered, logged, marker deleted, process ended.
  std::function<void(shell::Window&)> install_session_end_hook;
  // Creates the stream manager and registers it as managed state; an error ends start-up.
  std::function<shell::ShellResult<void>(const std::shared_ptr<shell::AppHandle>&)> create_stream_manager;
  // Starts the show-signal listener thread when this instance holds the show signal; it calls
  // `show` for every signal, which answers whether the window came forward.
  using ShowWindow = std::function<bool(const std::shared_ptr<shell::AppHandle>&)>;
  std::function<void(const std::shared_ptr<shell::AppHandle>&, ShowWindow show)> start_show_listener;
  std::function<void(const std::shared_ptr<shell::AppHandle>&, std::optional<std::string> badge)> setup_tray;
  // The one announcement of the start-up status; runs on a thread of its own.
  std::function<void(shell::AppHandle&)> announce_startup;
};

shell::ShellResult<void> setup_main_window(const std::shared_ptr<shell::AppHandle>& app, MainWindowSetup setup);

}  // namespace orvane::window_setup
