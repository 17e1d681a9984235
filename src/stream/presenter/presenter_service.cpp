/*
 * Gathers the stream's callbacks and turns tick requests into work for a Presenter built on
 * demand. The frame slot and the 4 ms ticker both ask one shared gate, whose callback runs tick().
 * A tick does nothing until a main window is attached; the first one after that builds the
 * presenter from a copy of the stored links. Placing the surface goes to the surface window and
 * full-screen requests to the process-wide hold, so neither needs a presenter to exist.
 */
#include "stream/presenter/presenter_service.h"

#include <thread>
#include <utility>

#include "base/clock.h"
#include "logging/log.h"
#include "stream/presenter/ticker.h"

namespace orvane::stream::presenter {
namespace {

constexpr std::string_view kSurfaceTarget = "stream.surface";

}  // namespace

void PresenterService::start(PresenterStart start) {
  {
    std::lock_guard lock(links_mu_);
    live_ = start.live;
    presenter_links_.live = start.live;
    presenter_links_.overlay = start.overlay;
    presenter_links_.metrics = start.metrics;
    presenter_links_.screenshot_sink = start.screenshot_sink;
    presenter_links_.vsync_wanted = start.vsync_wanted;
    presenter_links_.live_connection = start.live_connection;
    presenter_links_.emit_hotkey = start.emit_hotkey;
    presenter_links_.emit_capture = start.emit_capture;
    presenter_links_.physical_modifiers = start.physical_modifiers;
    presenter_links_.input_scope = start.input_scope;
    presenter_links_.lease_switch_count = start.lease_switch_count;
    presenter_links_.clear_overlay = start.clear_overlay;
  }
  // Set on every start, before the early return below, so the hold follows the newest callbacks
  // too.
  hold::fullscreen_hold().set_links(
      hold::HoldLinks{start.emit_hotkey, start.clear_overlay, [] { latest_frame_slot().clear(); }});
  // An existing gate means the frame slot and a ticker are already wired to it, so a later start
  // ends here with only its links replaced.
  if (gate_) return;
  gate_ = std::make_shared<TickGate>(std::move(start.post), [this] { tick(); });
  latest_frame_slot().set_tick_request([gate = gate_] { gate->request(); });
  // An empty repeat or a false result falls through to the thread, so exactly one of the two keeps
  // time.
  if (start.repeat && start.repeat(kTickerPeriod, [gate = gate_] { return ticker_step(*gate); })) return;
  // The detached thread holds its own reference to the gate, since nothing ever joins it.
  std::thread ticker([gate = gate_] { run_ticker(*gate, [] { std::this_thread::sleep_for(kTickerPeriod); }); });
  ticker.detach();
}

void PresenterService::attach_main_window(Display* display, unsigned long main_window) {
  surface_window_ = std::make_unique<surface::SurfaceWindow>(display, surface::embedded_target_slot());
  main_window_ = main_window;
  presenter_.reset();  // the next tick builds it around this surface window
}

void PresenterService::detach_main_window() {
  // SDL lets go of the child (and closes the full-screen window) before the child is destroyed.
  presenter_.reset();
  surface_window_.reset();
  main_window_ = 0;
}

bool PresenterService::live() const {
  // The callback runs with links_mu_ held and the mutex is not recursive, so it must not call back
  // into start() or live().
  std::lock_guard lock(links_mu_);
  return live_ && live_();
}

base::Expected<void, std::string> PresenterService::place_surface(const surface::SurfaceRect& rect, bool visible) {
  if (const auto refusal = surface::rect_refusal(rect)) return base::unexpected(std::string(*refusal));
  if (!surface_window_) {
    const std::string error = "pencere tutamacı alınamadı: ana pencere bağlanmadı";
    logging::warn(kSurfaceTarget, "yüzey yerleştirilemedi: " + error);
    return base::unexpected(error);
  }
  return surface_window_->place(main_window_, rect, visible);
}

void PresenterService::hide_surface(const std::optional<std::string>& reason, bool covered) {
  surface::embedded_target_slot().set_covered(covered);
  logging::info(kSurfaceTarget, "yüzey gizlendi", {{"reason", reason.value_or("belirtilmedi")}});
  if (surface_window_) {
    surface_window_->hide_now();
  } else {
    // Without a surface window to hide, the target is emptied directly in the slot.
    surface::embedded_target_slot().set(std::nullopt);
  }
}

bool PresenterService::set_fullscreen(bool active, std::optional<hold::DesktopPoint> monitor_centre) {
  // live() has returned and released links_mu_ before the hold's command runs.
  return hold::fullscreen_hold().set_fullscreen_command(active, live(), monitor_centre);
}

bool PresenterService::hold_fullscreen() {
  return hold::fullscreen_hold().hold_fullscreen();
}

bool PresenterService::is_fullscreen() const {
  return hold::fullscreen_hold().is_fullscreen();
}

void PresenterService::hold_on_stream_end() {
  hold::fullscreen_hold().hold_on_stream_end();
}

void PresenterService::request_screenshot() {
  // With no presenter built yet the request is dropped, not kept for the next one.
  if (presenter_) presenter_->request_screenshot();
}

void PresenterService::request_tick() {
  if (gate_) gate_->request();
}

std::uint64_t PresenterService::presented_count() const {
  return presenter_ ? presenter_->presented_count() : 0;
}

void PresenterService::tick() {
  if (!surface_window_) return;  // no main window to present in
  if (!presenter_) {
    PresenterLinks links;
    {
      // Copied under the lock, which is released before the Presenter is constructed.
      std::lock_guard lock(links_mu_);
      links = presenter_links_;
    }
    presenter_ =
        std::make_unique<Presenter>(base::steady_clock(), std::move(links), hold::fullscreen_hold(),
                                    surface::embedded_target_slot(), surface_window_.get(), latest_frame_slot());
  }
  presenter_->tick();
}

PresenterService& presenter_service() {
  static PresenterService service;
  return service;
}

}  // namespace orvane::stream::presenter
