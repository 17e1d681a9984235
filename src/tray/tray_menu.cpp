/*
 * Builds the whole menu anew from its inputs on each call and keeps no state. Blocks are appended
 * from top to bottom, and each optional block brings its own closing separator, so a missing block
 * leaves no stray line.
 */
#include "tray/tray_menu.h"

#include "tray/menu_building.h"

namespace orvane::tray {

namespace {
MenuEntry item(std::string id, std::string text, bool enabled = true) {
  return MenuEntry{false, std::move(id), std::move(text), enabled};
}
MenuEntry separator() {
  return MenuEntry{true, {}, {}, true};
}
}  // namespace

// The optional texts stay unset, so a menu from these labels has no empty or send-logs entry.
Labels default_labels() {
  Labels labels;
  labels.show = "Uygulamayı aç";
  labels.quit = "Çıkış";
  return labels;
}

std::vector<MenuEntry> build_tray_menu(const std::vector<Lease>& leases, const Labels& labels,
                                       const std::optional<std::string>& badge) {
  std::vector<MenuEntry> menu;
  if (badge) {
    menu.push_back(item("badge", *badge, false));
    menu.push_back(separator());
  }
  if (!leases.empty()) {
    // The prefix keeps machine ids apart from the fixed ids: a machine called "quit" becomes
    // "lease:quit".
    for (const auto& lease : leases) menu.push_back(item("lease:" + lease.machine_id, lease.label));
    menu.push_back(separator());
  } else if (labels.empty) {
    menu.push_back(item("empty", *labels.empty, false));
    menu.push_back(separator());
  }
  menu.push_back(item("show", labels.show));
  if (labels.send_logs) menu.push_back(item("send-logs", *labels.send_logs));
  menu.push_back(item("quit", labels.quit));
  return menu;
}

}  // namespace orvane::tray
