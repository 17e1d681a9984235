#pragma once
// The tray icon as the tray logic sees it; status_notifier.h puts one on the desktop's notification
// area. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "tray/tray_menu.h"

namespace orvane::tray {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual base::Expected<void, std::string> set_menu(std::vector<MenuEntry> menu) = 0;
  virtual base::Expected<void, std::string> set_tooltip(const std::string& text) = 0;
  // Whether the notification area holds the icon now: it may go away and come back (a panel that
  // restarts) while the icon lives.
  virtual bool shown() const = 0;
};

// The icon's image: straight RGBA rows, top row first.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct IconHandlers {
  std::function<void(const std::string& id)> menu_clicked;  // a menu entry's id
  std::function<void()> activated;                          // a left click on the icon
};

// Why no icon was made.
struct IconFailure {
  // The desktop has no notification area (no session bus, or no status-notifier watcher on it): a
  // normal state of many Linux desktops rather than a fault.
  bool no_notification_area = false;
  std::string text;
};

// Makes the icon with its first menu.
using IconFactory = std::function<base::Expected<std::unique_ptr<TrayIcon>, IconFailure>(std::vector<MenuEntry> menu,
                                                                                         IconHandlers handlers)>;

}  // namespace orvane::tray
