#pragma once
// The tray: the icon once it exists, the badge, whether a notification area took the icon, and the
// quit handshake with the page (a quit click asks the page; without its acknowledgement within the
// grace period the program shuts itself down). Managed state for the life of the process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "shell/app_handle.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"

namespace orvane::tray {

// What the tray asks of the rest of the program.
struct TrayActions {
  std::function<void(shell::AppHandle&)> show_main_window;          // brings the window forward, emits "app:shown"
  std::function<void(std::shared_ptr<shell::AppHandle>)> shutdown;  // the orderly exit, run at most once
  // Runs the quit check once the page's grace period has passed (by default on a thread of its own,
  // 6 s after the click).
  std::function<void(std::function<void()> check)> after_quit_grace = after_delay(kQuitGrace);

  static constexpr std::chrono::milliseconds kQuitGrace{6000};
  static std::function<void(std::function<void()>)> after_delay(std::chrono::milliseconds delay);
};

class TrayState : public std::enable_shared_from_this<TrayState> {
 public:
  // Once, on the main thread, when the main window is set up: stores the badge and makes the icon
  // with the first menu. Whether the icon was made.
  bool setup(const std::shared_ptr<shell::AppHandle>& app, TrayActions actions, std::optional<std::string> badge,
             const IconFactory& make_icon);

  // tray_sync: replaces the menu and the tooltip on the main thread. Nothing happens before the icon
  // exists; the shell's error text when the main thread takes no more work.
  base::Expected<void, std::string> sync(const std::shared_ptr<shell::AppHandle>& app, std::vector<Lease> leases,
                                         Labels labels);

  // tray_active: whether a notification area holds the icon now.
  bool active() const;

  // tray_quit_ack: covers every quit click made before it.
  void acknowledge_quit() {
    quit_acked_.store(quit_requests_.load(std::memory_order_acquire), std::memory_order_release);
  }

  // A click on a menu entry (main thread).
  void on_menu_event(const std::shared_ptr<shell::AppHandle>& app, const std::string& id);
  // A left click on the icon (main thread).
  void on_activated(const std::shared_ptr<shell::AppHandle>& app);

  std::optional<std::string> badge_text() const;

 private:
  void refresh(const std::vector<Lease>& leases, const Labels& labels);
  void watch_quit(std::shared_ptr<shell::AppHandle> app, std::uint64_t request);

  TrayActions actions_;

  // When both are needed, the icon's lock is taken first.
  mutable std::mutex icon_mutex_;
  std::unique_ptr<TrayIcon> icon_;
  mutable std::mutex badge_mutex_;
  std::optional<std::string> badge_;

  std::atomic<bool> active_{false};  // the icon was made
  std::atomic<std::uint64_t> quit_requests_{0};
  std::atomic<std::uint64_t> quit_acked_{0};
};

}  // namespace orvane::tray
