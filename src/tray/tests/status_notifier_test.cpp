#include "tray/status_notifier.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>

#include "fake_app.h"
#include "test_support/temp_dir.h"
#include "tray/tray_state.h"

extern char** environ;

namespace {

using namespace orvane::tray;
using orvane::tray::testing::FakeApp;

// A private session bus made by dbus-run-session, with the fake watcher (or none) on it. The test
// process talks to it through DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
 public:
  explicit PrivateBus(bool with_watcher) : registrations_(dir_ / "registrations.txt") {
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
  ~PrivateBus() {
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::vector<std::string> registrations() const {
    std::vector<std::string> out;
    std::ifstream in(registrations_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  test_support::TempDir dir_{"orvane-bus"};
  std::filesystem::path registrations_;
  pid_t pid_ = -1;
};

// Runs gdbus against the item while this thread's main context answers the item's bus calls.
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

// The menu as "label", "(label)" for a disabled entry and "--" for a separator, read back from the
// dbusmenu layout that gdbus prints.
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

// The dbusmenu id of the entry with this label.
std::string id_of(const std::string& item, const std::string& text) {
  const std::string layout = gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                                    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch m;
  if (std::regex_search(layout, m, std::regex(R"(<\((\d+), \{'label': <')" + text + "'>"))) return m[1];
  return "";
}

class StatusNotifier : public ::testing::Test {
 protected:
  TrayActions actions() {
    TrayActions a;
    a.show_main_window = [this](orvane::shell::AppHandle&) { ++shown_; };
    a.shutdown = [](std::shared_ptr<orvane::shell::AppHandle>) {};
    a.after_quit_grace = [](std::function<void()>) {};
    return a;
  }
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<TrayState> tray_ = std::make_shared<TrayState>();
  int shown_ = 0;
};

TEST_F(StatusNotifier, RegistersWithTheWatcherAndServesTheMenuTooltipAndClicks) {
  PrivateBus bus(true);
  ASSERT_TRUE(tray_->setup(app_, actions(), std::nullopt, status_notifier_factory({})));
  EXPECT_TRUE(tray_->active());
  const auto items = bus.registrations();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0];

  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"Uygulamayı aç", "Çıkış"}));

  ASSERT_TRUE(
      tray_->sync(app_, {{"m-1", "Makine 1"}, {"m-2", "Makine 2"}}, Labels{"Aç", "Kapat", "Orvane: 2", {}, "Günlük"})
          .has_value());
  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"Makine 1", "Makine 2", "--", "Aç", "Günlük", "Kapat"}));
  const std::string tooltip =
      gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"});
  EXPECT_NE(tooltip.find("'Orvane: 2'"), std::string::npos) << tooltip;

  ASSERT_TRUE(tray_->sync(app_, {}, Labels{"Aç", "Kapat", "Kiralık yok", "Makine yok", {}}).has_value());
  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"(Makine yok)", "--", "Aç", "Kapat"}));

  // A left click brings the window; the context menu and the middle click do not.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
           std::string("org.kde.StatusNotifierItem.") + method, "0", "0"});
  }
  EXPECT_EQ(shown_, 0);
  gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
         "org.kde.StatusNotifierItem.Activate", "0", "0"});
  EXPECT_EQ(shown_, 1);

  // Clicking the disabled entry does nothing; clicking quit asks the page.
  for (const char* label : {"Makine yok", "Kapat"}) {
    gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
           id_of(item, label), "clicked", "<0>", "0"});
  }
  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "tray:quit-requested");
  EXPECT_EQ(shown_, 2);
}

// Without a watcher, or without a bus to find one on, there is no notification area: no icon, and
// the tray stays inactive so that the page never relies on it.
TEST_F(StatusNotifier, WithoutANotificationAreaNoIconIsMade) {
  auto no_icon = [this](bool expect_no_area) {
    auto made = status_notifier_factory({})({}, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().no_notification_area, expect_no_area) << made.error().text;
    EXPECT_FALSE(tray_->setup(app_, actions(), std::nullopt, status_notifier_factory({})));
    EXPECT_FALSE(tray_->active());
  };
  {
    PrivateBus bus(false);
    no_icon(true);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  test_support::TempDir empty_runtime("orvane-runtime");
  setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  no_icon(true);
  // A bus that is announced but cannot be reached is a fault of its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus", 1);
  no_icon(false);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
