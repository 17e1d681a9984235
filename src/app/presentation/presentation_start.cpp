/*
 * Connects the presenter with the shell, the stream manager and the page's stored values, through
 * callbacks in both directions. present_in fills a PresenterStart with functions the presenter
 * calls, starts the service, attaches the main window and arranges the detach. presenter_hooks
 * goes the other way and gives the stream side functions that reach the presenter, the frame slot
 * and the rumble queue.
 */
#include "app/presentation/presentation_start.h"

#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "app/dispatch/overlay_slot.h"
#include "app/dispatch/process_values.h"
#include "stream/input/x11_keyboard_state.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/input/rumble_queue.h"
#include "stream/presenter/presenter_service.h"
#include "stream/screenshot/clipboard_offer.h"

namespace orvane::app::presentation {
namespace {

using stream::presenter::presenter_service;

stream::presenter::OverlayPicture overlay_picture() {
  auto snapshot = dispatch::current_overlay();
  stream::presenter::OverlayPicture picture;
  // Copied even without an overlay, so a removal reaches the presenter as a new generation with an
  // empty picture.
  picture.generation = snapshot.generation;
  if (snapshot.overlay) {
    picture.pixels = snapshot.overlay->pixels;
    picture.width = snapshot.overlay->width;
    picture.height = snapshot.overlay->height;
    picture.dismissable = snapshot.overlay->dismissable;
    // Moved last, because the lines above still read through snapshot.overlay. The picture then
    // holds the overlay itself as its owner.
    picture.owner = std::move(snapshot.overlay);
  }
  return picture;
}

// Main thread, right before the main window's X window is destroyed.
void stop_presentation() {
  presenter_service().detach_main_window();
}

}  // namespace

stream::PresentationHooks presenter_hooks() {
  stream::PresentationHooks hooks;
  hooks.is_fullscreen = [] { return presenter_service().is_fullscreen(); };
  hooks.hold_on_stream_end = [] { presenter_service().hold_on_stream_end(); };
  hooks.clear_latest_frame = [] { stream::latest_frame_slot().clear(); };
  // On the engine's control thread: the pump hands the requests to the controllers.
  hooks.rumble = [](std::uint8_t kind, std::uint16_t controller, std::uint16_t first, std::uint16_t second) {
    // Kind 1 means the triggers; every other value, 0 or 2 alike, goes to the motors.
    const auto as_kind = kind == 1 ? stream::input::RumbleKind::Triggers : stream::input::RumbleKind::Motors;
    stream::input::rumble_queue().queue({as_kind, controller, first, second});
  };
  return hooks;
}

void start_presentation(const std::shared_ptr<shell::AppHandle>& app,
                        const std::shared_ptr<stream::StreamManager>& manager, const shell::X11Window& main_window) {
  stream::presenter::PresenterStart start;
  // The presenter just learns whether the job was accepted; the shell's error is dropped here.
  start.post = [app](std::function<void()> job) { return app->post_to_main_thread(std::move(job)).has_value(); };
  start.repeat = [app](std::chrono::milliseconds period, std::function<bool()> step) {
    return app->repeat_on_main_thread(period, std::move(step)).has_value();
  };
  // The manager outlives every tick: it is managed state for the rest of the process.
  std::weak_ptr<stream::StreamManager> weak = manager;
  // The lock keeps the manager alive for this one call, and a manager that is gone counts as not
  // live. The connection is read under its own mutex because other threads may change it.
  start.live = [weak] {
    auto held = weak.lock();
    if (!held) return false;
    auto live = held->live_connection();
    std::lock_guard lock(live->mutex);
    return live->connection.has_value();
  };
  start.emit_hotkey = manager->hotkey_emitter();
  // A stop clears the overlay; a held stop keeps it for the hold screen until the hold is over.
  start.clear_overlay = [] { dispatch::set_overlay(std::nullopt); };
  start.overlay = overlay_picture;
  start.metrics = manager->metrics();
  start.screenshot_sink = [](std::span<const std::uint8_t> dib) { return stream::screenshot::offer_on_clipboard(dib); };
  start.live_connection = manager->live_connection();
  start.emit_capture = manager->capture_emitter();
  auto* display = static_cast<Display*>(main_window.display);
  // Captures the bare display pointer, so the display must stay open for as long as the presenter
  // may call this.
  start.physical_modifiers = [display] { return stream::input::x11_physical_modifiers(display); };
  start.input_scope = [] { return dispatch::current_input_scope(); };
  start.lease_switch_count = [] { return dispatch::LEASE_SWITCH_COUNT.load(std::memory_order_relaxed); };
  start.vsync_wanted = [] { return dispatch::VSYNC_ENABLED.load(std::memory_order_relaxed); };
  // The callbacks are handed over before the window is attached. start is moved from here, so any
  // new field must be set above.
  presenter_service().start(std::move(start));
  presenter_service().attach_main_window(display, main_window.id);
}

shell::ShellResult<void> present_in(const std::shared_ptr<shell::AppHandle>& app,
                                    const std::shared_ptr<stream::StreamManager>& manager, shell::Window& main_window) {
  // Without an X11 window the error returns here, before the presenter is started or the detach is
  // registered.
  auto x11 = ORVANE_TRY(main_window.x11_window());
  start_presentation(app, manager, x11);
  main_window.on_before_destroy(stop_presentation);
  return {};
}

}  // namespace orvane::app::presentation
