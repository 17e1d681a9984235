#pragma once
// The application handle: what any part of the program may ask of the running shell.
// The GTK shell implements it for the real window; orvane-cmd implements it without one.
// Every method may be called from any thread; implementations move window work to the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace orvane::shell {

// An error of the shell, as text (for example "event loop is gone").
struct ShellError {
  std::string message;
};

// What the shell answers: a value (nothing for ShellResult<void>), or its error.
template <typename T>
using ShellResult = base::Expected<T, ShellError>;

struct MonitorMode {
  int width = 0;
  int height = 0;
  std::optional<double> refresh_hz;
};

struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Size {
  int width = 0, height = 0;
};

// A window's place on the X server: the connection (an X11 Display*) and the window's id.
struct X11Window {
  void* display = nullptr;
  unsigned long id = 0;
};

// One top-level window of the shell, named by its label ("main").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual ShellResult<void> unminimize() = 0;
  virtual ShellResult<void> show() = 0;
  virtual ShellResult<void> hide() = 0;
  virtual ShellResult<void> set_focus() = 0;
  virtual ShellResult<void> set_title(const std::string& title) = 0;
  virtual ShellResult<void> set_decorations(bool decorated) = 0;
  virtual ShellResult<void> set_fullscreen(bool fullscreen) = 0;
  virtual ShellResult<bool> is_fullscreen() = 0;
  virtual ShellResult<void> close() = 0;
  virtual ShellResult<void> destroy() = 0;
  // Outer size and position in physical pixels; the work area of the window's monitor.
  virtual ShellResult<WorkArea> outer_rect() = 0;
  virtual ShellResult<void> set_outer_rect(const WorkArea& rect) = 0;
  virtual ShellResult<WorkArea> monitor_work_area() = 0;
  virtual ShellResult<std::vector<MonitorMode>> monitors() = 0;
  // The client area in physical pixels; setting it keeps the frame as it is. A shell that cannot
  // size or centre its windows answers its error.
  virtual ShellResult<Size> inner_size() { return base::unexpected(ShellError{"inner size not supported"}); }
  virtual ShellResult<void> set_inner_size(Size) { return base::unexpected(ShellError{"resizing not supported"}); }
  // Centres the window (at the size last asked for) in its monitor's work area.
  virtual ShellResult<void> center() { return base::unexpected(ShellError{"centring not supported"}); }
  // The realized window on the X server, for what draws into it from outside the toolkit.
  virtual ShellResult<X11Window> x11_window() { return base::unexpected(ShellError{"no X11 window"}); }
  // Main thread: `hook` runs once, right before the window's X window is destroyed (closed by the
  // user, destroyed by the page or by the exit), while the windows drawn into it from outside the
  // toolkit can still let go of it. A shell without X windows never runs it.
  virtual void on_before_destroy(std::function<void()> hook) { (void)hook; }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or null when it does not exist (yet, or any more).
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Sends an event to every listener of the page.
  virtual ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Runs the job on the main thread: inline when called there, else queued in order.
  // Fails (and drops the job) when the event loop can no longer take work.
  virtual ShellResult<void> post_to_main_thread(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs `step` on the main thread every `period`, between the event loop's other work, for as long
  // as it answers true. Fails where the shell keeps no timers; the caller then keeps time itself.
  virtual ShellResult<void> repeat_on_main_thread(std::chrono::milliseconds period, std::function<bool()> step) {
    (void)period;
    (void)step;
    return base::unexpected(ShellError{"no main-thread timers"});
  }

  // Asks the event loop to end; the run loop then reports the exit with this code.
  virtual void request_exit(int code) = 0;
};

}  // namespace orvane::shell
