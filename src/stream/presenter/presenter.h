#pragma once
// The presenter on the main thread: each tick decides which surface is wanted (full screen, the
// embedded child window or none), creates or tears it down (a change takes two ticks: one to tear
// down, the next to create), and pumps the surface that exists: the newest picture is uploaded
// only when it is new, letterboxed, the overlay laid over it in full screen, and presented.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>

#include "base/clock.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/hold/fullscreen_hold.h"
#include "stream/input/physical_modifiers.h"
#include "stream/input_scope/input_scope.h"
#include "stream/presenter/idle_events.h"
#include "stream/presenter/picture_rect.h"
#include "stream/presenter/surface_watch.h"
#include "stream/presenter/warned_cause.h"
#include "stream/surface/embedded_target.h"
#include "stream/surface/surface_window.h"

namespace orvane::sdl {
struct InputEvent;
}

namespace orvane::stream {
class StreamMetrics;
struct LiveConnection;
}  // namespace orvane::stream

namespace orvane::stream::presenter {

// The overlay as the presenter draws it; `owner` keeps the pixels alive.
struct OverlayPicture {
  std::uint64_t generation = 0;
  std::shared_ptr<const void> owner;  // null when no overlay is set
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dismissable = false;  // the user may close it with the hint shortcut
};

// A screenshot's bitmap and where it goes; the error is the clipboard's text.
using ScreenshotSink = std::function<std::optional<std::string>(std::span<const std::uint8_t> dib)>;

struct PresenterLinks {
  std::function<bool()> live;  // a stream holds a connection
  std::function<OverlayPicture()> overlay;
  std::shared_ptr<StreamMetrics> metrics;  // may be null
  ScreenshotSink screenshot_sink;          // may be empty: screenshots are then refused
  std::function<bool()> vsync_wanted;      // the page's v-sync wish; empty means off

  // Input. Any may be empty: no connection to send on, nothing told to the page, SDL's modifier
  // state taken as it is, the scope Full, no rented machines to switch between.
  std::shared_ptr<LiveConnection> live_connection;
  std::function<void(std::string_view word)> emit_hotkey;  // "stream:hotkey"
  std::function<void(bool captured)> emit_capture;         // "stream:capture"
  std::function<input::PhysicalModifiers()> physical_modifiers;
  std::function<input::InputScope()> input_scope;
  std::function<std::uint8_t()> lease_switch_count;
  std::function<void()> clear_overlay;
};

enum class SurfaceKind : std::uint8_t { NoSurface, Fullscreen, Embedded };

class Presenter {
 public:
  Presenter(const base::Clock& clock, PresenterLinks links, hold::FullscreenHold& hold,
            surface::EmbeddedTargetSlot& targets, surface::SurfaceWindow* surface_window, LatestFrameSlot& frames);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Main thread: one tick.
  void tick();
  // Any thread: the next pump that draws a new picture puts it on the clipboard.
  void request_screenshot() { screenshot_requested_.store(true, std::memory_order_release); }

  SurfaceKind surface_kind() const;
  // The picture's rectangle of the last draw, in output pixels; none when drawn over the whole output.
  std::optional<PictureRect> last_picture_rect() const { return last_rect_; }
  std::uint64_t presented_count() const { return presented_; }

 private:
  struct Surface;
  struct Wanted {
    SurfaceKind kind = SurfaceKind::NoSurface;
    surface::EmbeddedTarget target;
  };

  void apply(const Wanted& wanted, bool live);
  bool start_sdl();
  void create(const Wanted& wanted);
  void tear_down();
  void pump(bool live);
  void track_controllers(const sdl::InputEvent& event);
  void deliver_rumble();
  void follow_picture_rect(const FrameSize& size);
  void stream_arrived();
  void follow_focus();
  void follow_fullscreen_focus();
  void release_fullscreen_capture();
  void leave_fullscreen();
  void apply_vsync();
  void draw_picture();
  bool upload_and_draw_planes(const DecodedFrame& frame);
  bool convert_into_window(const DecodedFrame& frame);
  void picture_shape_changed(const FrameSize& size, PixelLayout layout);
  void draw_overlay();
  void redraw_without_frame();
  void take_screenshot();

  const base::Clock& clock_;
  PresenterLinks links_;
  hold::FullscreenHold& hold_;
  surface::EmbeddedTargetSlot& targets_;
  surface::SurfaceWindow* surface_window_;
  LatestFrameSlot& frames_;
  SurfaceWatch watch_;
  IdleEvents idle_events_;
  bool sdl_ready_ = false;
  std::unique_ptr<Surface> surface_;
  std::optional<std::uint64_t> creation_failed_us_;
  std::optional<PictureRect> last_rect_;
  std::uint64_t presented_ = 0;
  // A picture's texture that could not be made: its size and layout, within one stream.
  struct TextureCause {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::I420;
    bool operator==(const TextureCause&) const = default;
  };
  WarnedCause<TextureCause> frame_texture_warned_;
  WarnedCause<std::uint64_t> overlay_warned_;  // the overlay's generation
  WarnedCause<std::string> sdl_start_warned_;  // the error of the last failed SDL start
  bool live_before_ = false;
  std::atomic<bool> screenshot_requested_{false};
};

}  // namespace orvane::stream::presenter
