/*
 * Runs a session bus and a watcher as child processes, and plays the notification area's part
 * against the tray through the gdbus program. Menu reads and clicks share one path: gdbus fetches
 * the layout as printed text, shown_menu parses it into ids and drawn texts, and menu_of, id_of
 * and click work from those pairs. A PrivateBus must exist first, since its constructor sets the
 * bus address in the environment.
 */
#include "private_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>

namespace orvane::tray::testing {

PrivateBus::PrivateBus(bool with_watcher) : registrations_(dir_ / "registrations.txt") {
  // The bus alone announces its address once it is ready.
  bus_ = std::make_unique<test_support::AnnouncingChild>(
      std::vector<std::string>{"/usr/bin/dbus-run-session", "--", "/usr/bin/python3", FAKE_WATCHER_PATH,
                               registrations_.string(), "--no-watcher"});
  // The address must be in the environment before start_watcher, because the watcher process finds
  // the bus through it.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_->first_line().c_str(), 1);
  if (with_watcher) start_watcher();
}

PrivateBus::~PrivateBus() {
  // The watcher ends while its bus still runs; bus_ and then dir_ go after this body, as members
  // are destroyed in reverse order.
  watcher_.reset();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void PrivateBus::stop_watcher() {
  watcher_.reset();
}

void PrivateBus::start_watcher() {
  // The watcher joins the bus named in the environment and announces once it owns the name.
  watcher_ = std::make_unique<test_support::AnnouncingChild>(
      std::vector<std::string>{"/usr/bin/python3", FAKE_WATCHER_PATH, registrations_.string()});
}

std::vector<std::string> PrivateBus::registrations() const {
  std::vector<std::string> out;
  std::ifstream in(registrations_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The command runs on another thread because the tray's objects answer on this thread's main
// context: blocking here would leave gdbus waiting for a reply that this thread has to give.
std::string gdbus(const std::vector<std::string>& args) {
  auto result = std::async(std::launch::async, [args] {
    std::string command = "/usr/bin/gdbus";
    // The quotes keep the shell from reading arguments such as <0> as a redirection, so an
    // argument must not hold a single quote itself.
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  });
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Work queued while gdbus was ending is dispatched before the caller looks at its effects.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return result.get();
}

namespace {

struct ShownEntry {
  std::string id;
  std::string text;  // as menu_of gives it
};

// What a notification area draws of a dbusmenu label.
std::string shown_label(const std::string& label) {
  // Underscores are taken in pairs from the left: "a____b" gives "a__b", "PC__1" gives "PC_1", and
  // "_Quit" gives "Quit".
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      out += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      out += '_';
      ++i;
    }
  }
  return out;
}

std::vector<ShownEntry> shown_menu(const std::string& item) {
  // Parent 0 is the root, depth -1 takes in the whole tree, and the empty list asks for every
  // property.
  const std::string layout = gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                                    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::vector<ShownEntry> out;
  // Matches only entries without children of their own, whose list prints as "@av []"; the root
  // has children and so is passed over.
  static const std::regex child(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), child); it != std::sregex_iterator(); ++it) {
    const std::string props = (*it)[2];
    if (props.find("'type': <'separator'>") != std::string::npos) {
      out.push_back({(*it)[1], "--"});
      continue;
    }
    std::smatch label;
    std::regex_search(props, label, std::regex(R"('label': <'([^']*)'>)"));
    const bool disabled = props.find("'enabled': <false>") != std::string::npos;
    const std::string text = shown_label(label[1].str());
    out.push_back({(*it)[1], disabled ? "(" + text + ")" : text});
  }
  return out;
}

}  // namespace

std::vector<std::string> menu_of(const std::string& item) {
  std::vector<std::string> out;
  for (const auto& e : shown_menu(item)) out.push_back(e.text);
  return out;
}

// A disabled entry is found by its bare label too, and the first match wins when labels repeat.
std::string id_of(const std::string& item, const std::string& text) {
  for (const auto& e : shown_menu(item)) {
    if (e.text == text || e.text == "(" + text + ")") return e.id;
  }
  return "";
}

void click(const std::string& item, const std::string& label) {
  gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
         id_of(item, label), "clicked", "<0>", "0"});
}

}  // namespace orvane::tray::testing
