/*
 * Each tick turns the stream's state, the full-screen hold and the embedded target into one wanted
 * surface, then moves the current surface towards it: keep and pump, tear down, or create. A pump
 * handles input first, then vsync, scope and rumble, then the picture, and focus last. A picture
 * is taken from the frame slot, letterboxed, and either converted straight into the window's
 * pixels or uploaded as planes, depending on the renderer. The Surface holds what lives and dies
 * with one window; the presenter itself keeps what outlasts it, such as the back-off time and the
 * warnings already given.
 */
#include "stream/presenter/presenter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "sdl/sdl_events.h"
#include "sdl/sdl_video.h"
#include "stream/input/capture.h"
#include "stream/input/event_steps.h"
#include "stream/input/keyboard.h"
#include "stream/input/pointer_steps.h"
#include "stream/input/scope_change.h"
#include "stream/input/screenshot_keys.h"
#include "stream/input/input_mapper.h"
#include "sdl/sdl_gamepad.h"
#include "stream/input/rumble_delivery.h"
#include "stream/input/rumble_queue.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/presenter/mouse_speed.h"
#include "stream/presenter/packed_convert.h"
#include "stream/presenter/picture_layout.h"
#include "stream/presenter/surface_events.h"
#include "stream/presenter/surface_gamepads.h"
#include "stream/screenshot/dib.h"

namespace orvane::stream::presenter {
namespace {

constexpr std::string_view kTarget = "stream.presenter";
// After a failed embedded creation, the next attempt waits this long.
constexpr std::uint64_t kCreationBackoffUs = 500'000;

// The embedded kind names its child window and size, so a line says which surface it was.
std::string describe(SurfaceKind kind, const surface::EmbeddedTarget& target) {
  switch (kind) {
    case SurfaceKind::Fullscreen: return "Fullscreen";
    case SurfaceKind::Embedded: {
      char id[24];
      std::snprintf(id, sizeof id, "0x%lx", target.window);
      return "Embedded { surface: " + std::string(id) + ", width: " + std::to_string(target.width) +
             ", height: " + std::to_string(target.height) + " }";
    }
    case SurfaceKind::NoSurface: break;
  }
  return "NoSurface";
}

sdl::YuvLayout sdl_layout(PixelLayout layout) {
  return layout == PixelLayout::Nv12 ? sdl::YuvLayout::Nv12 : sdl::YuvLayout::I420;
}

PackedOrder packed_order(sdl::PackedOrder order) {
  return order == sdl::PackedOrder::Rgbx ? PackedOrder::Rgbx : PackedOrder::Bgrx;
}

// Every surface starts with a new mapper, so no held key or scope carries over from the surface
// before. Full screen uses relative pointer motion and an embedded surface does not; without a
// scope link the scope is Full.
input::InputMapper make_input(const PresenterLinks& links, SurfaceKind kind) {
  input::InputMapper mapper;
  mapper.live_connection = links.live_connection;
  mapper.emit_hotkey = links.emit_hotkey;
  mapper.emit_capture = links.emit_capture;
  mapper.physical_modifiers = links.physical_modifiers;
  mapper.fullscreen = kind == SurfaceKind::Fullscreen;
  mapper.relative_pointer = mapper.fullscreen;
  mapper.scope = links.input_scope ? links.input_scope() : input::InputScope::Full;
  return mapper;
}

}  // namespace

// All that belongs to one window. The member order matters when a half-made surface is dropped:
// members are destroyed from last to first, so the event reader, which points at the window, goes
// before it, and so do the textures and the renderer.
struct Presenter::Surface {
  SurfaceKind kind = SurfaceKind::NoSurface;
  surface::EmbeddedTarget target;
  std::unique_ptr<sdl::Window> window;
  std::unique_ptr<sdl::Renderer> renderer;
  // The decoded picture's planes, on a renderer that is not software.
  std::unique_ptr<sdl::Texture> frame_texture;
  std::optional<PixelLayout> frame_layout;  // of the picture last shown; empty before one
  FrameSize picture_size;
  // Software renderer only: converts each picture straight into the window's pixels at its drawn
  // size. SDL would convert it whole into a texture and copy that again into the window.
  std::unique_ptr<PackedConverter> converter;
  // The slot's count for the picture last drawn; while it matches and `frame_layout` is set, there
  // is nothing new to draw.
  std::uint64_t uploaded_put_count = 0;
  std::unique_ptr<sdl::Texture> overlay_texture;
  std::uint64_t overlay_generation = 0;
  // The overlay generation on the last black frame drawn without a stream; empty forces the next
  // one to be drawn.
  std::optional<std::uint64_t> frameless_generation;
  // The last value asked of the renderer, whether or not it agreed.
  bool vsync_applied = false;
  // Starts true, so a surface made for a running stream does not count it as an arrival, while one
  // made with no stream goes through the "stream gone" branch at its first pump and is painted
  // black.
  bool live_seen = true;
  input::InputMapper input;
  // The full-screen window's capture as its focus allows it: relative mouse, grabs, screenshot keys.
  bool fullscreen_capture = false;
  // Set at the first focus, which limits the repeated full-screen request to one for each surface.
  bool fullscreen_rerequested = false;
  bool cursor_hidden_logged = false;
  input::ScreenshotKeys screenshot_keys;
  SurfaceGamepads gamepads;
  std::optional<SurfaceEvents> events;
};

Presenter::Presenter(const base::Clock& clock, PresenterLinks links, hold::FullscreenHold& hold,
                     surface::EmbeddedTargetSlot& targets, surface::SurfaceWindow* surface_window,
                     LatestFrameSlot& frames)
    : clock_(clock),
      links_(std::move(links)),
      hold_(hold),
      targets_(targets),
      surface_window_(surface_window),
      frames_(frames),
      idle_events_(IdleEventsSdl{sdl::pump_events, sdl::drop_events_but_controller_devices}) {}

Presenter::~Presenter() {
  if (surface_) tear_down();
}

SurfaceKind Presenter::surface_kind() const {
  return surface_ ? surface_->kind : SurfaceKind::NoSurface;
}

void Presenter::tick() {
  if (surface_window_ != nullptr) {
    surface_window_->destroy_pending();
    // The pointer's arrival over the child gives it the focus even when nothing else asks.
    surface_window_->take_events();
  }
  // A missing link counts as no stream. The change from not live to live also clears the
  // remembered texture warnings, so a new stream reports a failure again even at the same size and
  // layout.
  const bool live = links_.live && links_.live();
  if (live && !live_before_) frame_texture_warned_.forget();  // a new stream
  live_before_ = live;
  const bool held = hold_.tick(live);

  // Full screen wins over an embedded target while a stream is live. Without a stream only a held
  // full screen keeps a surface; an embedded target alone then leaves the wish at NoSurface.
  Wanted wanted;
  if (live) {
    if (hold_.is_fullscreen()) {
      wanted.kind = SurfaceKind::Fullscreen;
    } else if (auto target = targets_.get()) {
      wanted = Wanted{SurfaceKind::Embedded, *target};
    }
  } else if (held) {
    wanted.kind = SurfaceKind::Fullscreen;
  }

  const bool surface_wanted = wanted.kind != SurfaceKind::NoSurface;
  if (auto warning = watch_.observe(live, surface_wanted, targets_.covered(), clock_.now_us())) {
    logging::warn(kTarget, *warning);
  }
  apply(wanted, live);
}

bool Presenter::start_sdl() {
  auto started = sdl::start_video_subsystem();
  if (!started) {
    // Tried again at every tick that wants a surface: the same failure is said once.
    if (sdl_start_warned_.is_new(started.error())) logging::warn(kTarget, "SDL kurulamadı: " + started.error());
    // The full-screen request is withdrawn whichever kind was wanted. An embedded wish stays and
    // leads back here at the next tick.
    hold_.set_fullscreen(false);
    return false;
  }
  sdl_start_warned_.forget();
  logging::info(kTarget, "SDL sunucusu hazır (sürücü: " + sdl::video_driver_name() + ")");
  // Without controllers the stream still runs with keyboard and mouse.
  if (auto pads = sdl::start_gamepad_subsystem(); !pads) {
    logging::warn(kTarget, "kumanda alt sistemi kurulamadı: " + pads.error());
  }
  // Set once video is up, even if the controllers failed, so neither subsystem is started here
  // again.
  sdl_ready_ = true;
  return true;
}

// Moves the current surface one step towards the wanted one. A matching surface is kept and
// pumped; any other, including one no longer wanted, is torn down and the tick ends there.
// Creation happens only when no surface stands, so two never exist at once.
void Presenter::apply(const Wanted& wanted, bool live) {
  if (!sdl_ready_) {
    if (wanted.kind == SurfaceKind::NoSurface) return;  // SDL starts only when a surface is first wanted
    if (!start_sdl()) return;
  }
  if (!surface_ && wanted.kind == SurfaceKind::NoSurface) {
    idle_events_.tick(clock_.now_us());
    return;
  }
  if (surface_) {
    if (wanted.kind == SurfaceKind::Fullscreen && surface_->kind == SurfaceKind::Fullscreen) {
      pump(live);
      return;
    }
    // The child window's id decides whether the surface can stay. A new size is only recorded, for
    // the log lines: drawing asks the renderer for its output size at each picture, so nothing has
    // to be rebuilt.
    if (wanted.kind == SurfaceKind::Embedded && surface_->kind == SurfaceKind::Embedded &&
        wanted.target.window == surface_->target.window) {
      if (!(wanted.target == surface_->target)) {
        surface_->target = wanted.target;
        logging::debug(kTarget, "gömülü yüzey " + std::to_string(wanted.target.width) + "x" +
                                    std::to_string(wanted.target.height));
      }
      pump(live);
      return;
    }
    tear_down();  // the wanted surface is created by the next tick
    return;
  }
  // Only embedded creation is held back, since a failed full screen withdraws its own request
  // instead. After a failure at 2,000,000 us, ticks before 2,500,000 us return here.
  if (wanted.kind == SurfaceKind::Embedded && creation_failed_us_ &&
      clock_.now_us() - *creation_failed_us_ < kCreationBackoffUs) {
    return;
  }
  create(wanted);
  // Pumped in the same tick, so a waiting picture does not need another one to appear. `create`
  // may have failed, hence the test.
  if (surface_) pump(live);
}

// Builds the surface in a local and stores it in `surface_` only after every step that can refuse
// it has passed. An early return therefore destroys the partial surface and leaves the presenter
// with none, which is what `apply` tests.
void Presenter::create(const Wanted& wanted) {
  // Every failure ends the same way for its kind: embedded starts the back-off, while full screen
  // gives up the request, so it is not tried again until someone asks anew.
  auto fail = [&](const std::string& error) {
    logging::warn(kTarget, "yüzey açılamadı (" + describe(wanted.kind, wanted.target) + "): " + error);
    if (wanted.kind == SurfaceKind::Embedded) {
      creation_failed_us_ = clock_.now_us();
      if (surface_window_ != nullptr) surface_window_->refresh();
    } else {
      hold_.set_fullscreen(false);
    }
  };

  auto made = std::make_unique<Surface>();
  made->kind = wanted.kind;
  made->target = wanted.target;
  if (wanted.kind == SurfaceKind::Embedded) {
    auto window = sdl::Window::wrap_native(wanted.target.window);
    if (!window) return fail(window.error());
    made->window = std::move(*window);
    logging::info(kTarget, "gömülü yüzey açıldı (" + std::to_string(wanted.target.width) + "x" +
                               std::to_string(wanted.target.height) + ", child X11 window)");
  } else {
    // The display of the main window, as the page's request found it; else the primary one.
    std::optional<sdl::Point> anchor;
    if (auto point = hold_.anchor()) anchor = sdl::Point{point->x, point->y};
    const sdl::DisplayChoice display = sdl::choose_display(anchor);
    auto window = sdl::Window::create_borderless(display.width, display.height, display.anchored);
    if (!window) return fail(window.error());
    made->window = std::move(*window);
    const std::string display_name = display.anchored && !display.name.empty() ? display.name : "belirtilmedi";
    logging::info(kTarget, "tam ekran penceresi açıldı (" + std::to_string(display.width) + "x" +
                               std::to_string(display.height) + ", ekran: " + display_name +
                               ", sürücü: " + sdl::video_driver_name() + ")");
  }
  // The lambda keeps a plain pointer to the window. It stays valid when the Surface changes hands,
  // because only the owning pointers move, not the window.
  made->events.emplace(SurfaceEventsSdl{[window = made->window.get()] { return window->input_waiting(); },
                                        &sdl::drain_input_events, &sdl::take_queued_input_events});
  const std::uint64_t started_us = clock_.now_us();
  auto renderer = made->window->create_renderer();
  if (!renderer) return fail(renderer.error());
  made->renderer = std::move(*renderer);
  logging::info(kTarget, "çizici: " + made->renderer->name() + " (" +
                             std::to_string((clock_.now_us() - started_us) / 1000) + " ms)");
  // A black frame first, so the surface has defined content before a picture arrives.
  made->renderer->clear_black();
  made->renderer->present();
  // The converter's presence is what later selects the software path in `draw_picture`, so it must
  // exist for a software renderer and for no other.
  if (made->renderer->is_software()) made->converter = std::make_unique<PackedConverter>();
  if (wanted.kind == SurfaceKind::Fullscreen) {
    // A refusal is not fatal: the window stays, and `follow_fullscreen_focus` asks once more when
    // it has the focus and is still not full screen.
    if (auto full = made->window->set_fullscreen(true); !full) {
      logging::warn(kTarget, "tam ekran istenemedi: " + full.error());
    }
  } else {
    made->window->hide_cursor();
  }
  made->input = make_input(links_, wanted.kind);
  if (surface_window_ != nullptr) made->input.surface_keys_seen = surface_window_->key_down_count();
  // Rumble asked for before this surface existed is for controllers it never announced.
  (void)input::rumble_queue().take();
  surface_ = std::move(made);
  creation_failed_us_.reset();
  // The full-screen surface holds capture for its whole life; its focus only switches the grabs.
  if (wanted.kind == SurfaceKind::Fullscreen) input::set_capture(surface_->input, true, 0);
}

// Closes the surface in a fixed order. Motors, grabs and capture are dealt with first because
// those steps still work through `surface_`; only then is it moved out and its SDL objects
// released one by one.
void Presenter::tear_down() {
  // Nothing would stop a running motor once the surface's controllers are closed.
  input::stop_rumble(surface_->gamepads);
  release_fullscreen_capture();
  input::set_capture(surface_->input, false, surface_window_ ? surface_window_->key_down_count() : 0);
  std::unique_ptr<Surface> old = std::move(surface_);
  old->window->show_cursor();
  // Textures belong to their renderer, so they go before it.
  old->frame_texture.reset();
  old->overlay_texture.reset();
  if (old->kind == SurfaceKind::Fullscreen) {
    // A clear last frame lets the page show through while the window goes; black where it cannot be.
    const bool clear = old->window->set_opacity(0.0f).has_value();
    old->renderer->clear_black();
    old->renderer->present();
    logging::debug(kTarget, std::string("kapanış karesi ") + (clear ? "saydam" : "siyah"));
  }
  logging::info(kTarget, "yüzey kapandı (" + describe(old->kind, old->target) + ")");
  // SDL lets go of the child before the child is replaced: renderer, then window.
  old->renderer.reset();
  old->window.reset();
  if (surface_window_ != nullptr) {
    if (old->kind == SurfaceKind::Embedded) {
      surface_window_->refresh();
    } else {
      surface_window_->hide_now();
    }
  } else if (old->kind == SurfaceKind::Fullscreen) {
    // With no surface window to manage the child, the embedded target is dropped too, so leaving
    // full screen does not fall back to a target set earlier; a new one has to be set.
    targets_.set(std::nullopt);
  }
  // The rectangle was measured on the output that has just gone.
  last_rect_.reset();
}

// One pass over a standing surface, where the order carries meaning. Events come first, since they
// raise the flags acted on at the end. The picture is drawn before focus is followed, so that a
// capture starting in this pass sets its mouse speed from the picture now shown.
void Presenter::pump(bool live) {
  Surface& s = *surface_;
  input::InputMapper& in = s.input;
  const bool fullscreen = s.kind == SurfaceKind::Fullscreen;
  if (fullscreen) {
    const OverlayPicture overlay = links_.overlay ? links_.overlay() : OverlayPicture{};
    // Refreshed before the events, so a shortcut in this batch is judged against the overlay as it
    // is now.
    in.hint_dismissable = overlay.owner && overlay.dismissable;
  } else {
    in.hint_dismissable = false;
  }

  // Events one by one, the live connection locked for each on its own.
  const std::uint8_t lease_switch_count = links_.lease_switch_count ? links_.lease_switch_count() : 0;
  bool close_requested = false;
  for (const sdl::InputEvent& event : s.events->take(clock_.now_us(), s.gamepads.any_open())) {
    // Done before the screenshot keys can swallow the event and before the mapper sees it, so the
    // set of open controllers is already up to date.
    track_controllers(event);
    if (event.kind == sdl::EventKind::Quit ||
        (event.kind == sdl::EventKind::Window && event.window == sdl::WindowChange::CloseRequested)) {
      close_requested = true;
    }
    if (fullscreen && s.fullscreen_capture && s.screenshot_keys.take(event)) {
      if (s.screenshot_keys.screenshot_wanted()) request_screenshot();
      // A key taken for the screenshot shortcut does not reach the mapper.
      continue;
    }
    input::handle_event_locked(in, event, lease_switch_count);
  }

  if (fullscreen && close_requested) {
    logging::info(kTarget, "tam ekran penceresi kapatılmak istendi: tam ekrandan çıkılıyor");
    // This only withdraws the request. The surface stands until a later tick tears it down, so the
    // rest of the pump still has a valid one.
    leave_fullscreen();
  }

  apply_vsync();

  // Kept to notice the change: motors stop once on entering View, not at each pump spent in it.
  const input::InputScope scope_before = in.scope;
  input::apply_scope_locked(in, links_.input_scope ? links_.input_scope() : input::InputScope::Full);
  // The host can no longer stop what it started once it does not hear the controllers.
  if (in.scope == input::InputScope::View && scope_before != input::InputScope::View) input::stop_rumble(s.gamepads);

  deliver_rumble();

  bool draw = live;
  // Only a change of state is handled here. A surface held between two streams passes through both
  // branches: it goes black when the first ends and resumes when the next begins.
  if (live != s.live_seen) {
    s.live_seen = live;
    if (live) {
      logging::info(kTarget, "tutulan yüzeye yeni yayın geldi");
      stream_arrived();
    } else {
      s.frame_texture.reset();
      // Clearing the layout makes `draw_picture` accept the next picture even if its count equals
      // the last one drawn, and clearing `frameless_generation` below makes the black frame
      // certain.
      s.frame_layout.reset();
      s.overlay_texture.reset();
      s.frameless_generation.reset();
      input::stop_rumble(s.gamepads);
      redraw_without_frame();
      logging::info(kTarget, "yayın gitti: yüzey siyah bekliyor");
    }
  } else if (!live) {
    // Still waiting: this repaints only if the overlay has changed.
    redraw_without_frame();
  }
  if (draw) draw_picture();

  follow_focus();

  // What this batch's shortcuts asked for.
  if (std::exchange(in.hint_dismissed, false)) {
    // Asked for again, because the overlay may have changed since the events were read, and one
    // that cannot be dismissed has to stay. Exchanging the flag for false makes each request act
    // once.
    const OverlayPicture overlay = links_.overlay ? links_.overlay() : OverlayPicture{};
    if (overlay.owner && overlay.dismissable && links_.clear_overlay) links_.clear_overlay();
  }
  if (std::exchange(in.exit_requested, false)) leave_fullscreen();
}

void Presenter::track_controllers(const sdl::InputEvent& event) {
  // The surface's open controllers follow arrivals and removals whether or not a stream is live.
  if (event.kind == sdl::EventKind::ControllerRemoved) surface_->gamepads.on_removed(event.instance_id);
  if (event.kind == sdl::EventKind::ControllerAdded) surface_->gamepads.on_added(event.instance_id);
}

void Presenter::deliver_rumble() {
  Surface& s = *surface_;
  // The queue is emptied before the scope is looked at, so requests that came during View are
  // dropped instead of playing late when the scope widens.
  const std::vector<input::PendingRumble> requests = input::rumble_queue().take();
  // In the scope View the host does not hear the controllers, so it does not drive them either.
  if (s.input.scope == input::InputScope::View) return;
  input::deliver_rumble(requests, s.input.gamepads, s.gamepads);
}

void Presenter::stream_arrived() {
  Surface& s = *surface_;
  // Whatever was held belonged to the stream before; the new host never saw it pressed.
  s.input.pressed_keys.clear();
  input::release_pointer_buttons(s.input, nullptr);
  s.cursor_hidden_logged = false;
  if (s.input.scope == input::InputScope::View || !s.input.live_connection) return;
  // Held from the test below to the end of the announcement, so that nobody using the same mutex
  // can replace the connection in between. The controllers are announced because a new host has
  // not heard of those already open.
  std::lock_guard lock(s.input.live_connection->mutex);
  if (!s.input.live_connection->connection) return;
  input::ConnectionSink sink(*s.input.live_connection->connection);
  input::announce_gamepads(s.input, sink);
}

// Focus has three sources: full screen has its own handling, an embedded surface without a surface
// window relies on SDL's view, and otherwise the child window is asked directly through `refocus`.
// The embedded paths pass the result on at every pump, not just when it changes.
void Presenter::follow_focus() {
  Surface& s = *surface_;
  if (s.kind == SurfaceKind::Fullscreen) return follow_fullscreen_focus();
  if (surface_window_ == nullptr) return input::set_capture(s.input, s.window->has_input_focus(), 0);
  surface::SurfaceWindow& child = *surface_window_;
  const bool has_focus = child.refocus();
  if (child.key_poll(has_focus, clock_.now_us())) {
    logging::warn("stream.input",
                  "klavyeye basılıyor ama yüzeye tuş gelmiyor; öndeki pencere: " + child.describe_foreground_window() +
                      ", odak: " + child.describe_focused_window());
  }
  input::set_capture(s.input, has_focus, child.key_down_count());
}

// The upper part runs at every pump and mends what may have slipped, namely the full-screen state
// and a visible cursor. The part after the comparison with `fullscreen_capture` runs only when
// focus was gained or lost.
void Presenter::follow_fullscreen_focus() {
  Surface& s = *surface_;
  const bool focused = s.window->has_input_focus();
  if (focused && !s.fullscreen_rerequested) {
    // Set before the outcome is known, so a refusal is not followed by a request at each pump.
    s.fullscreen_rerequested = true;
    if (!s.window->is_fullscreen()) {
      if (auto full = s.window->set_fullscreen(true)) {
        logging::info(kTarget, "tam ekran durumu yeniden istendi");
      } else {
        logging::warn(kTarget, "tam ekran istenemedi: " + full.error());
      }
    }
  }
  if (s.fullscreen_capture && s.window->cursor_visible()) {
    // Hidden each time it is found visible, but logged once until a new stream resets the flag.
    s.window->hide_cursor();
    if (!std::exchange(s.cursor_hidden_logged, true)) {
      logging::info(kTarget, "tam ekranda yerel imleç görünür bulundu: gizlendi");
    }
  }
  if (focused == s.fullscreen_capture) return;

  s.fullscreen_capture = focused;
  s.window->set_relative_mouse(focused);
  if (focused) {
    // Before the first picture the size is given as 0 x 0. `picture_shape_changed` repeats the
    // call with the real size when a picture arrives while capture is on.
    const std::uint32_t width = s.frame_layout ? s.picture_size.width : 0;
    const std::uint32_t height = s.frame_layout ? s.picture_size.height : 0;
    apply_mouse_speed_hints(*s.renderer, width, height);
  }
  s.window->set_keyboard_grab(focused);
  s.window->set_mouse_grab(focused);
  if (focused) {
    s.screenshot_keys.start_period();
  } else {
    const std::string front = surface_window_ ? surface_window_->describe_foreground_window() : "yok";
    logging::info(kTarget, "tam ekran odağı gitti; öndeki pencere: " + front);
  }
  logging::info(kTarget, std::string("giriş yakalama: ") + (focused ? "true" : "false") +
                             " (grab=" + (s.window->keyboard_grabbed() ? "true" : "false") + ", fare: bağıl)");
  // A key let go after the focus has moved sends its release elsewhere, so whatever is still down
  // is released now, or the host would go on seeing it held.
  if (!focused) input::release_pressed_keys_locked(s.input);
}

void Presenter::release_fullscreen_capture() {
  Surface& s = *surface_;
  // Capture that was never taken, or that went with the focus, leaves nothing to undo.
  if (!s.fullscreen_capture) return;
  s.fullscreen_capture = false;
  s.window->set_relative_mouse(false);
  s.window->set_keyboard_grab(false);
  s.window->set_mouse_grab(false);
}

// Takes away the reasons for full screen but leaves the window alone; `tick` sees the changed hold
// and has the surface torn down.
void Presenter::leave_fullscreen() {
  if (links_.clear_overlay) links_.clear_overlay();
  hold_.set_fullscreen(false);
}

void Presenter::apply_vsync() {
  Surface& s = *surface_;
  const bool wanted = links_.vsync_wanted && links_.vsync_wanted();
  // Called at every pump, so the renderer is asked only when the wish changes. A new surface
  // starts at false, and without a wish for vsync no call is made.
  if (wanted == s.vsync_applied) return;
  // Remembered before asking: a renderer that refuses is not asked again until the wish changes.
  s.vsync_applied = wanted;
  if (auto applied = s.renderer->set_vsync(wanted); !applied) {
    logging::warn(kTarget, "dikey eşitleme uygulanamadı: " + applied.error());
    return;
  }
  logging::info(kTarget, std::string("dikey eşitleme: ") + (wanted ? "açık" : "kapalı"));
}

// Draws the newest picture if it has not been shown yet: fit it to the output, clear under bars,
// draw by the renderer's path, then overlay and present. Any early return leaves the window's last
// frame as it was, since nothing is presented.
void Presenter::draw_picture() {
  Surface& s = *surface_;
  const SlotPicture picture = frames_.take();
  if (!picture.frame) return;
  if (picture.put_count == s.uploaded_put_count && s.frame_layout) return;
  const DecodedFrame& frame = *picture.frame;
  const FrameSize size = frame.size();
  int out_w = 0;
  int out_h = 0;
  s.renderer->output_size(out_w, out_h);
  const std::uint32_t output_width = std::uint32_t(std::max(out_w, 0));
  const std::uint32_t output_height = std::uint32_t(std::max(out_h, 0));
  last_rect_ = letterbox(output_width, output_height, size.width, size.height);
  // Black only under bars: the opaque picture covers the rest, and a software renderer would fill
  // the whole output (8 MB at 1080p) for nothing.
  if (leaves_bars(last_rect_, output_width, output_height)) s.renderer->clear_black();
  const bool drawn = s.converter ? convert_into_window(frame) : upload_and_draw_planes(frame);
  if (!drawn) return;
  // Recorded only after success, so a picture that could not be drawn is tried again at the next
  // pump if it is still the newest. The comparison below also holds for the first picture, because
  // an empty layout differs from any real one.
  s.uploaded_put_count = picture.put_count;
  if (s.picture_size.width != size.width || s.picture_size.height != size.height || s.frame_layout != frame.layout()) {
    picture_shape_changed(size, frame.layout());
  }

  // Only the embedded surface needs this, as full screen works with relative motion.
  if (s.kind == SurfaceKind::Embedded) follow_picture_rect(size);
  // Taken after the picture and before the overlay, so the hint is not in the image, and before
  // the present, after which the back buffer's content is no longer dependable. The exchange
  // clears the request, so one request gives one image; it stays pending until a picture is drawn.
  if (screenshot_requested_.exchange(false, std::memory_order_acq_rel)) take_screenshot();
  if (s.kind == SurfaceKind::Fullscreen) draw_overlay();
  s.renderer->present();
  ++presented_;
  if (links_.metrics) links_.metrics->record_presented(frame.timestamp(), metrics_now(clock_));
}

void Presenter::picture_shape_changed(const FrameSize& size, PixelLayout layout) {
  Surface& s = *surface_;
  s.picture_size = size;
  s.frame_layout = layout;
  // A texture renderer says so when it makes the texture; the software path has none to make.
  if (s.converter) {
    logging::debug(kTarget, "kare ölçüsü: " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                                std::string(to_string(layout)));
  }
  // The shown size may have changed with the picture's.
  if (s.fullscreen_capture) apply_mouse_speed_hints(*s.renderer, size.width, size.height);
}

// The path for renderers that are not software. The texture is kept from picture to picture and
// made anew only when the size or layout changes. False means nothing was drawn, and the caller
// then presents nothing.
bool Presenter::upload_and_draw_planes(const DecodedFrame& frame) {
  Surface& s = *surface_;
  const FrameSize size = frame.size();
  const PixelLayout layout = frame.layout();
  if (!s.frame_texture || std::uint32_t(s.frame_texture->width()) != size.width ||
      std::uint32_t(s.frame_texture->height()) != size.height || s.frame_layout != layout) {
    auto texture = s.renderer->create_yuv_texture(sdl_layout(layout), int(size.width), int(size.height));
    if (!texture) {
      // Keyed by size and layout: a failure repeated for each picture is logged once, yet another
      // shape is reported again.
      if (frame_texture_warned_.is_new(TextureCause{size.width, size.height, layout})) {
        logging::warn(kTarget, "doku kurulamadı: " + texture.error());
      }
      return false;
    }
    s.frame_texture = std::move(*texture);
    logging::debug(kTarget, "doku kuruldu: " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                                std::string(to_string(layout)));
  }

  // The decoded planes go straight to the GPU: the one copy on the way to the screen is SDL's upload.
  sdl::Plane planes[3];
  // NV12 has luma and one plane of interleaved chroma pairs; I420 has luma and two separate chroma
  // planes.
  const std::size_t plane_count = layout == PixelLayout::Nv12 ? 2 : 3;
  const std::uint64_t rows = size.height;
  for (std::size_t i = 0; i < plane_count; ++i) {
    const auto plane = frame.plane(i);
    // The stride is handed on as an int, so a larger one refuses the picture.
    if (!plane || plane->stride > std::uint32_t(INT32_MAX)) return false;
    if (layout == PixelLayout::I420) {
      // Each I420 chroma plane has half as many rows as luma. At 1080 rows, a luma stride of 1920
      // needs 2,073,600 bytes, and a chroma stride of 960 needs 960 * 1080 / 2 = 518,400. The size
      // must match exactly, since the plane passed on carries a pointer and a stride but no
      // length.
      const std::uint64_t wanted = i == 0 ? plane->stride * rows : (plane->stride * rows) / 2;
      if (plane->bytes.size() != wanted) return false;
    }
    planes[i] = sdl::Plane{plane->bytes.data(), int(plane->stride)};
  }
  if (!s.renderer->upload_yuv(*s.frame_texture, sdl_layout(layout), planes)) return false;
  if (last_rect_) {
    const sdl::Rect target{int(last_rect_->x), int(last_rect_->y), int(last_rect_->width), int(last_rect_->height)};
    s.renderer->draw(*s.frame_texture, &target);
  } else {
    // With no rectangle the picture is stretched over the whole output.
    s.renderer->draw(*s.frame_texture, nullptr);
  }
  return true;
}

// The software path: the frame is converted and scaled in one go into the window's own pixels, at
// the rectangle `draw_picture` has just set. Its failures share the once-per-cause warnings with
// the texture path.
bool Presenter::convert_into_window(const DecodedFrame& frame) {
  Surface& s = *surface_;
  const FrameSize size = frame.size();
  const TextureCause cause{size.width, size.height, frame.layout()};
  auto pixels = s.renderer->window_pixels();
  if (!pixels) {
    if (frame_texture_warned_.is_new(cause)) logging::warn(kTarget, "pencere pikselleri açılamadı: " + pixels.error());
    return false;
  }
  if (!last_rect_) return true;  // nothing of the picture fits on the window
  // Letterbox values are at most 0x3FFFFFFF, so the sums below cannot wrap in 32 bits.
  const PictureRect& rect = *last_rect_;
  // The renderer's output is the window's pixels; they differ only while a resize is under way.
  if (rect.x + rect.width > std::uint32_t(std::max(pixels->width, 0)) ||
      rect.y + rect.height > std::uint32_t(std::max(pixels->height, 0))) {
    // Writing there would run past the window's buffer. No warning is given, because the picture
    // stays unrecorded and the next pump tries again with fresh sizes.
    return false;
  }
  // The target starts at the picture's first pixel and keeps the window's pitch, so the rows step
  // over the bars. A 1440x1080 picture on a 1920x1080 window has x = 240 and starts 960 bytes into
  // the first row.
  const PackedTarget target{pixels->bytes + std::size_t(rect.y) * std::size_t(pixels->pitch) + std::size_t(rect.x) * 4,
                            std::uint32_t(pixels->pitch), rect.width, rect.height, packed_order(pixels->order)};
  if (auto converted = s.converter->convert(frame, target); !converted) {
    if (frame_texture_warned_.is_new(cause)) logging::warn(kTarget, "kare dönüştürülemedi: " + converted.error());
    return false;
  }
  return true;
}

void Presenter::follow_picture_rect(const FrameSize& size) {
  // Absolute mouse positions are taken against the picture in window coordinates, which differ
  // from output pixels on a scaled display.
  Surface& s = *surface_;
  int width = 0;
  int height = 0;
  s.window->size(width, height);
  // Fitted again to the window's size instead of scaling `last_rect_`. With a 1280x720 window over
  // a 2560x1440 output, a 16:9 picture gets 1280x720 here although it is drawn at 2560x1440. A
  // window with a zero side leaves the mapper's earlier values in place.
  const auto rect =
      letterbox(std::uint32_t(std::max(width, 0)), std::uint32_t(std::max(height, 0)), size.width, size.height);
  if (!rect) return;
  // At least 1, so a side is never zero for the mapper, and at most 32767, so the narrowing to 16
  // bits loses nothing.
  auto side = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(v, 1, 32767)); };
  s.input.picture_origin_x = static_cast<float>(rect->x);
  s.input.picture_origin_y = static_cast<float>(rect->y);
  s.input.picture_width = side(rect->width);
  s.input.picture_height = side(rect->height);
}

// Draws the hint over whatever the frame holds and leaves presenting to the caller. The texture is
// kept while the overlay's generation stays the same, so a steady hint is uploaded once.
void Presenter::draw_overlay() {
  Surface& s = *surface_;
  const OverlayPicture overlay = links_.overlay ? links_.overlay() : OverlayPicture{};
  if (!overlay.owner) {
    s.overlay_texture.reset();
    return;
  }
  if (!s.overlay_texture || s.overlay_generation != overlay.generation) {
    // Dropped before the new one is tried, so that a failure shows no hint instead of an outdated
    // one.
    s.overlay_texture.reset();
    // Four bytes a pixel with no padding between rows: a 400x50 bitmap must hold exactly 80,000
    // bytes.
    const std::uint64_t length = std::uint64_t(overlay.width) * 4 * overlay.height;
    if (length != overlay.pixels.size()) {
      if (overlay_warned_.is_new(overlay.generation)) logging::warn(kTarget, "ipucu bitmap'i ölçüsüyle uyuşmuyor");
      return;
    }
    auto texture = s.renderer->create_rgba_texture(int(overlay.width), int(overlay.height));
    if (!texture) {
      if (overlay_warned_.is_new(overlay.generation)) {
        logging::warn(kTarget, "ipucu dokusu kurulamadı: " + texture.error());
      }
      return;
    }
    if (auto written = s.renderer->upload_rgba(**texture, overlay.pixels); !written) {
      if (overlay_warned_.is_new(overlay.generation)) {
        logging::warn(kTarget, "ipucu dokusu yazılamadı: " + written.error());
      }
      return;  // the texture goes with it; the next draw tries again
    }
    s.overlay_texture = std::move(*texture);
    s.overlay_generation = overlay.generation;
  }
  int out_w = 0;
  int out_h = 0;
  s.renderer->output_size(out_w, out_h);
  if (out_w <= 0 || out_h <= 0) return;
  const OverlayRect place =
      overlay_placement(std::uint32_t(out_w), std::uint32_t(out_h), overlay.width, overlay.height);
  const sdl::Rect target{place.x, place.y, place.width, place.height};
  s.renderer->draw(*s.overlay_texture, &target);
}

void Presenter::redraw_without_frame() {
  Surface& s = *surface_;
  // Called at every pump without a stream, so the generation decides whether there is work: the
  // first call after the reset paints, and later ones return until the overlay changes. Without an
  // overlay link the generation is 0.
  const std::uint64_t generation = links_.overlay ? links_.overlay().generation : 0;
  if (s.frameless_generation == generation) return;
  s.frameless_generation = generation;
  s.renderer->clear_black();
  draw_overlay();
  s.renderer->present();
}

// Reads the frame back from the renderer, packs it as a DIB and gives it to the sink. Every
// failure is logged and goes no further, so the picture is still presented.
void Presenter::take_screenshot() {
  auto report = [](const std::string& error) { logging::warn(kTarget, "ekran görüntüsü alınamadı: " + error); };
  if (!links_.screenshot_sink) return report("pencere tutamacı yok");
  sdl::Rect area;
  if (last_rect_)
    area = sdl::Rect{int(last_rect_->x), int(last_rect_->y), int(last_rect_->width), int(last_rect_->height)};
  // Only the picture's rectangle is read, which leaves the black bars out; without one the whole
  // output is read.
  auto read = surface_->renderer->read_pixels(last_rect_ ? &area : nullptr);
  if (!read) return report("kare okunamadı: " + read.error());
  const auto dib =
      screenshot::build_dib(std::uint32_t(std::max(read->width, 0)), std::uint32_t(std::max(read->height, 0)),
                            std::uint32_t(std::max(read->pitch, 0)), read->bytes);
  if (!dib) return report("kare boş");
  // The sink answers with an error text, or with nothing when it succeeded.
  if (auto error = links_.screenshot_sink(*dib)) return report(*error);
  logging::info(kTarget, "ekran görüntüsü panoya alındı (" + std::to_string(read->width) + "x" +
                             std::to_string(read->height) + ")");
}

}  // namespace orvane::stream::presenter
