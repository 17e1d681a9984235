#include "private_bus.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace orvane::tray::testing {

PrivateBus::PrivateBus(bool with_watcher) : registrations_(dir_ / "registrations.txt") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> words = {"/usr/bin/dbus-run-session", "--", "/usr/bin/python3", FAKE_WATCHER_PATH,
                                      registrations_.string()};
    if (!with_watcher) words.push_back("--no-watcher");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("dbus-run-session did not start");
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) throw std::runtime_error("no bus address");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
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
  gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
         "com.canonical.dbusmenu.Event", id_of(item, label), "clicked", "<0>", "0"});
}

}  // namespace orvane::tray::testing
