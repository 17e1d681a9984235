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

struct MenuEntry {
  bool separator = false;
  std::string id;  // what a click reports: "badge", "lease:<machineId>", "empty", "show", "send-logs", "quit"
  std::string text;
  bool enabled = true;
};

}  // namespace orvane::tray
