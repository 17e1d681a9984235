#pragma once
// The application handle: what any part of the program may ask of the running shell.
// The GTK shell implements it for the real window; orvane-cmd implements it without one.
// Every method may be called from any thread; implementations move window work to the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::shell {

// An error of the shell, as text (for example "event loop is gone").
struct ShellError {
  std::string message;
};

template <typename T>
struct ShellResult {
  std::optional<T> value;
  std::optional<ShellError> error;
  bool ok() const { return !error.has_value(); }
};

struct Unit {};

struct MonitorMode {
  int width = 0;
  int height = 0;
  std::optional<double> refresh_hz;
};

struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// One top-level window of the shell, named by its label ("main").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual ShellResult<Unit> unminimize() = 0;
  virtual ShellResult<Unit> show() = 0;
  virtual ShellResult<Unit> hide() = 0;
  virtual ShellResult<Unit> set_focus() = 0;
  virtual ShellResult<Unit> set_title(const std::string& title) = 0;
  virtual ShellResult<Unit> set_decorations(bool decorated) = 0;
  virtual ShellResult<Unit> set_fullscreen(bool fullscreen) = 0;
  virtual ShellResult<bool> is_fullscreen() = 0;
  virtual ShellResult<Unit> close() = 0;
  virtual ShellResult<Unit> destroy() = 0;
  // Outer size and position in physical pixels; the work area of the window's monitor.
  virtual ShellResult<WorkArea> outer_rect() = 0;
  virtual ShellResult<Unit> set_outer_rect(const WorkArea& rect) = 0;
  virtual ShellResult<WorkArea> monitor_work_area() = 0;
  virtual ShellResult<std::vector<MonitorMode>> monitors() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or null when it does not exist (yet, or any more).
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Sends an event to every listener of the page.
  virtual ShellResult<Unit> emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Runs the job on the main thread: inline when called there, else queued in order.
  // Fails (and drops the job) when the event loop can no longer take work.
  virtual ShellResult<Unit> post_to_main_thread(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;

  // Asks the event loop to end; the run loop then reports the exit with this code.
  virtual void request_exit(int code) = 0;
};

}  // namespace orvane::shell
