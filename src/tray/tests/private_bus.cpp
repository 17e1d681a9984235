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
  std::vector<std::string> argv = {"/usr/bin/dbus-run-session", "--", "/usr/bin/python3", FAKE_WATCHER_PATH,
                                   registrations_.string()};
  if (!with_watcher) argv.push_back("--no-watcher");
  // The watcher announces the bus address once it is ready.
  child_ = std::make_unique<test_support::AnnouncingChild>(std::move(argv));
  setenv("DBUS_SESSION_BUS_ADDRESS", child_->first_line().c_str(), 1);
}

PrivateBus::~PrivateBus() {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::vector<std::string> PrivateBus::registrations() const {
  std::vector<std::string> out;
  std::ifstream in(registrations_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string gdbus(const std::vector<std::string>& args) {
  auto result = std::async(std::launch::async, [args] {
    std::string command = "/usr/bin/gdbus";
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
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return result.get();
}

std::vector<std::string> menu_of(const std::string& item) {
  const std::string layout = gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                                    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::vector<std::string> out;
  static const std::regex child(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), child); it != std::sregex_iterator(); ++it) {
    const std::string props = (*it)[2];
    if (props.find("'type': <'separator'>") != std::string::npos) {
      out.push_back("--");
      continue;
    }
    std::smatch label;
    std::regex_search(props, label, std::regex(R"('label': <'([^']*)'>)"));
    const bool disabled = props.find("'enabled': <false>") != std::string::npos;
    out.push_back(disabled ? "(" + label[1].str() + ")" : label[1].str());
  }
  return out;
}

std::string id_of(const std::string& item, const std::string& text) {
  const std::string layout = gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                                    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch m;
  if (std::regex_search(layout, m, std::regex(R"(<\((\d+), \{'label': <')" + text + "'>"))) return m[1];
  return "";
}

void click(const std::string& item, const std::string& label) {
  gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
         id_of(item, label), "clicked", "<0>", "0"});
}

}  // namespace orvane::tray::testing
