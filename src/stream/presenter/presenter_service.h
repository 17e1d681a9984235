#pragma once
// The process's presenter: started once by whoever owns the stream, it asks for ticks (from the
// decoder's pictures and a 4 ms ticker), runs each tick on the main thread, and answers the page's
// surface, full-screen and screenshot requests.
//
// Entry points for the stream manager:
//   presenter_service().hold_on_stream_end()  on every stop, after the stop has read is_fullscreen;
//   presenter_service().is_fullscreen()       what that stop reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "stream/presenter/presenter.h"
#include "stream/presenter/tick_gate.h"
#include "stream/presenter/ticker.h"
#include "stream/surface/surface_window.h"

namespace orvane::stream::presenter {

struct PresenterStart {
  MainThreadPost post;
  // Keeps the 4 ms ticker on the main loop's own timer; without it (or when it fails) a thread of
  // its own keeps the time.
  MainThreadRepeat repeat;
  std::function<bool()> live;
  std::function<void(std::string_view word)> emit_hotkey;  // "stream:hotkey" words
  std::function<void()> clear_overlay;
  std::function<OverlayPicture()> overlay;
  std::shared_ptr<StreamMetrics> metrics;
  ScreenshotSink screenshot_sink;
  std::function<bool()> vsync_wanted;
  // Input: see PresenterLinks.
  std::shared_ptr<LiveConnection> live_connection;
  std::function<void(bool captured)> emit_capture;
  std::function<input::PhysicalModifiers()> physical_modifiers;
  std::function<input::InputScope()> input_scope;
  std::function<std::uint8_t()> lease_switch_count;
};

class PresenterService {
 public:
  PresenterService() = default;
  PresenterService(const PresenterService&) = delete;
  PresenterService& operator=(const PresenterService&) = delete;

  // Main thread. A second start replaces the links but starts no second ticker.
  void start(PresenterStart start);

  // Main thread: the X connection and the main window's id that the embedded surface sits in.
  void attach_main_window(Display* display, unsigned long main_window);
  // Main thread, right before the main window goes: every surface is torn down and the child
  // windows destroyed while their parent still exists. Nothing is presented after that.
  void detach_main_window();

  // Main thread: the page's surface commands.
  base::Expected<void, std::string> place_surface(const surface::SurfaceRect& rect, bool visible);
  void hide_surface(const std::optional<std::string>& reason, bool covered);

  bool set_fullscreen(bool active, std::optional<hold::DesktopPoint> monitor_centre);
  bool hold_fullscreen();
  bool is_fullscreen() const;
  void hold_on_stream_end();
  void request_screenshot();

  // Any thread: asks for a tick (the decoder's pictures use it through the frame slot).
  void request_tick();

  // Main thread: pictures presented since the presenter was built around the current main window.
  std::uint64_t presented_count() const;
  // Main thread: the embedded surface's child window, for checks from outside (none before the
  // main window is attached).
  surface::SurfaceWindow* surface_window() { return surface_window_.get(); }

 private:
  void tick();
  bool live() const;

  mutable std::mutex links_mu_;
  std::function<bool()> live_;
  PresenterLinks presenter_links_;
  std::shared_ptr<TickGate> gate_;  // set once, by the first start
  // Main thread only.
  std::unique_ptr<surface::SurfaceWindow> surface_window_;
  unsigned long main_window_ = 0;
  std::unique_ptr<Presenter> presenter_;
};

PresenterService& presenter_service();

}  // namespace orvane::stream::presenter
