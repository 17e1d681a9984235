#pragma once
// The tray menu's entries: the badge, the rented machines, the empty entry, show, send logs and quit,
// built from the texts the page gives in its current language.

#include <optional>
#include <string>
#include <vector>

namespace orvane::tray {

struct Lease {
  std::string machine_id;
  std::string label;
};

struct Labels {
  std::string show;
  std::string quit;
  std::string tooltip;
  std::optional<std::string> empty;
  std::optional<std::string> send_logs;
};

// The texts of the first menu, before the page has sent its own.
Labels default_labels();

struct MenuEntry {
  bool separator = false;
  std::string id;  // what a click reports: "badge", "lease:<machineId>", "empty", "show", "send-logs", "quit"
  std::string text;
  bool enabled = true;
};

// In order: the badge and a separator; the leases and a separator (or, without leases, the empty
// entry and a separator when its text is given); show; send logs when given; quit.
std::vector<MenuEntry> build_tray_menu(const std::vector<Lease>& leases, const Labels& labels,
                                       const std::optional<std::string>& badge);

}  // namespace orvane::tray
