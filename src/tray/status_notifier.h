#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem with its menu exported over D-Bus as a
// dbusmenu, registered with the session's StatusNotifierWatcher. Without a watcher there is no
// notification area to show it, and no icon is made.

#include <optional>

#include "tray/tray_icon.h"

namespace orvane::tray {

struct StatusNotifierSettings {
  std::string id = "orvane-desktop";
  std::string title = "Orvane";
  std::string icon_name = "com.orvane.desktop";
  std::optional<IconImage> image;
};

// An IconFactory making status-notifier icons on the session bus. Call on the main thread: the bus
// calls are answered on the thread-default main context of that moment.
IconFactory status_notifier_factory(StatusNotifierSettings settings);

}  // namespace orvane::tray
