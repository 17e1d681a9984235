/*
 * Puts the program's icon into the notification area and carries its clicks to the page or the
 * main window. Setup stores the actions and the badge, builds a first menu and hands the icon
 * factory two click handlers. Later syncs from the page are posted to the main thread, where the
 * menu and tooltip are replaced under the icon's lock. A quit click is numbered and checked again
 * after a delay, so a page that does not answer cannot keep the program open.
 */
#include "tray/tray_state.h"

#include <thread>

#include "logging/log.h"
#include "tray/menu_building.h"

namespace orvane::tray {

namespace {
constexpr std::string_view kTrayTarget = "orvane_desktop_lib::tray";
constexpr std::string_view kLeasePrefix = "lease:";
}  // namespace

std::optional<std::string> TrayState::badge_text() const {
  std::lock_guard lock(badge_mutex_);
  return badge_;
}

bool TrayState::setup(const std::shared_ptr<shell::AppHandle>& app, TrayActions actions,
                      std::optional<std::string> badge, const IconFactory& make_icon) {
  actions_ = std::move(actions);
  {
    std::lock_guard lock(badge_mutex_);
    badge_ = std::move(badge);
  }
  auto menu = build_tray_menu({}, default_labels(), badge_text());
  // The handlers hold only a weak pointer: an icon that keeps its handlers and is itself owned by
  // this object would otherwise keep it alive in a circle. The object must already belong to a
  // shared_ptr here, or the weak pointer stays empty and clicks do nothing.
  std::weak_ptr<TrayState> weak = weak_from_this();
  IconHandlers handlers;
  handlers.menu_clicked = [weak, app](const std::string& id) {
    if (auto self = weak.lock()) self->on_menu_event(app, id);
  };
  handlers.activated = [weak, app] {
    if (auto self = weak.lock()) self->on_activated(app);
  };
  auto icon = make_icon(std::move(menu), std::move(handlers));
  // A desktop without a notification area is logged as information, any other failure as a
  // warning. Both leave active_ false, so later syncs succeed without doing anything.
  if (!icon && icon.error().no_notification_area) {
    logging::info(kTrayTarget, "sistem tepsisi yok", {{"error", icon.error().text}});
    return false;
  }
  if (!icon) {
    logging::warn(kTrayTarget, "sistem tepsisi kurulamadı", {{"error", icon.error().text}});
    return false;
  }
  {
    std::lock_guard lock(icon_mutex_);
    icon_ = std::move(icon).value();
  }
  active_.store(true, std::memory_order_release);
  logging::info(kTrayTarget, "sistem tepsisi kuruldu");
  return true;
}

bool TrayState::active() const {
  if (!active_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(icon_mutex_);
  return icon_ && icon_->shown();
}

// The menu follows the page while no notification area holds the icon, so that the next one shows it
// current.
base::Expected<void, std::string> TrayState::sync(const std::shared_ptr<shell::AppHandle>& app,
                                                  std::vector<Lease> leases, Labels labels) {
  if (!active_.load(std::memory_order_acquire)) return {};
  auto self = shared_from_this();
  auto posted = app->post_to_main_thread(
      [self, leases = std::move(leases), labels = std::move(labels)] { self->refresh(leases, labels); });
  if (!posted) return base::unexpected(posted.error().message);
  return {};
}

void TrayState::refresh(const std::vector<Lease>& leases, const Labels& labels) {
  std::lock_guard lock(icon_mutex_);
  if (!icon_) return;
  auto menu = build_tray_menu(leases, labels, badge_text());
  // A failed menu change does not stop the tooltip change; each is logged by itself.
  if (auto set = icon_->set_menu(std::move(menu)); !set) {
    logging::warn(kTrayTarget, "tepsi menüsü güncellenemedi", {{"error", set.error()}});
  }
  if (auto set = icon_->set_tooltip(labels.tooltip); !set) {
    logging::warn(kTrayTarget, "tepsi ipucu güncellenemedi", {{"error", set.error()}});
  }
}

void TrayState::on_activated(const std::shared_ptr<shell::AppHandle>& app) {
  if (actions_.show_main_window) actions_.show_main_window(*app);
}

void TrayState::on_menu_event(const std::shared_ptr<shell::AppHandle>& app, const std::string& id) {
  // The size test demands at least one character after the prefix: "lease:m7" opens "m7", while a
  // bare "lease:" matches no branch and is ignored.
  if (id.size() > kLeasePrefix.size() && id.starts_with(kLeasePrefix)) {
    on_activated(app);
    (void)app->emit("tray:open-machine", id.substr(kLeasePrefix.size()));
  } else if (id == "show") {
    on_activated(app);
  } else if (id == "quit") {
    on_activated(app);
    (void)app->emit("tray:quit-requested", nullptr);
    const std::uint64_t request = quit_requests_.fetch_add(1, std::memory_order_acq_rel) + 1;
    watch_quit(app, request);
  } else if (id == "send-logs") {
    (void)app->emit("tray:send-logs", nullptr);
  }
}

std::function<void(std::function<void()>)> TrayActions::after_delay(std::chrono::milliseconds delay) {
  return [delay](std::function<void()> check) {
    // Nothing joins this thread, so the check must own whatever it uses. It runs away from the
    // main thread.
    std::thread([delay, check = std::move(check)] {
      std::this_thread::sleep_for(delay);
      check();
    }).detach();
  };
}

void TrayState::watch_quit(std::shared_ptr<shell::AppHandle> app, std::uint64_t request) {
  auto self = shared_from_this();
  // The grace period is the page's time to take over the exit.
  actions_.after_quit_grace([self, app = std::move(app), request] {
    // An acknowledgement stores the latest click number, so it settles earlier clicks too. With
    // clicks 1 and 2 and an acknowledgement of 1, the check for click 1 returns, but the check for
    // click 2 finds 1 < 2 and shuts down.
    if (self->quit_acked_.load(std::memory_order_acquire) >= request) return;
    logging::warn(kTrayTarget, "arayüz kapanışı tamamlamadı; süreç kapatılıyor");
    if (self->actions_.shutdown) self->actions_.shutdown(app);
  });
}

}  // namespace orvane::tray
