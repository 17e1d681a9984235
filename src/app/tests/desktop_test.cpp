// The program with its real page, in a real WebKitGTK window (needs a display; ctest runs under Xvfb).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/tests/harness.h"
#include "app/command_bridge/command_bridge.h"
#include "app/dispatch/bodies/app_bodies.h"
#include "app/dispatch/bodies/desktop_bodies.h"
#include "app/dispatch/bodies/report_bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/exit/exit.h"
#include "app/tests/child_process.h"
#include "navigation_guard/navigation_guard.h"
#include "shell/page_assets/embedded_assets.h"
#include "startup/progress.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using shell::gtk::testing::Harness;
using shell::gtk::testing::have_display;

#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display"

// The program's dispatcher for the app and report commands, on `shell`.
std::shared_ptr<dispatch::Dispatcher> app_dispatcher(shell::gtk::Shell& shell) {
  dispatch::Handlers handlers;
  handlers.app = dispatch::make_app_commands();
  handlers.reports = dispatch::make_report_commands();
  return std::make_shared<dispatch::Dispatcher>(shell.handle(), shell.state(), std::make_shared<dispatch::Runtime>(),
                                                handlers);
}

// In a child process, because the orderly exit ends the process: the real page asks app_config
// through the real dispatcher, sees "app:startup", and its app_exit ends the process with 0.
TEST(DesktopPage, RealPageTalksToTheDispatcherAndAppExitEndsTheProcessWithZero) {
  REQUIRE_DISPLAY();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    auto say = [fd = out[1]](const std::string& line) { (void)!write(fd, (line + "\n").data(), line.size() + 1); };
    Harness h;
    h.assets = &page::embedded_assets();
    auto progress = std::make_shared<startup::Progress>();
    std::shared_ptr<dispatch::Dispatcher> dispatcher;
    auto asked_config = std::make_shared<std::atomic<bool>>(false);
    h.before_run = [&](shell::gtk::Shell& shell) {
      shell.state()->manage(progress);
      dispatcher = app_dispatcher(shell);
      // Every command the page sends is told to the parent before the dispatcher answers it.
      shell.set_command_handler([inner = command_bridge::command_handler_for(dispatcher), say, asked_config](
                                    shell::gtk::Command call, auto reply) {
        say("command " + call.name);
        if (call.name == "app_config") asked_config->store(true);
        inner(std::move(call), std::move(reply));
      });
    };
    h.on_run_event = [](shell::AppHandle& app, const shell::gtk::RunEvent& event) {
      if (event.kind == shell::gtk::RunEventKind::Exit) exit::handle_run_event(app, exit::RunEvent::Exit);
    };
    // The orderly exit ends this child before the run could answer.
    (void)h.run([&](Harness& h) {
      // The page's own start sequence asks for the service address; then the start-up announcement
      // reaches a listener of the page's bridge.
      Harness::wait_until(
          [&] {
            auto has =
                h.eval("return typeof window.__ORVANE_SHELL__ === 'object' && !!document.querySelector('#root *');");
            return has && has->is_boolean() && has->get<bool>();
          },
          40000);
      h.eval(
          "window.__startup = null;"
          "await window.__ORVANE_SHELL__.listen('app:startup', (p) => { window.__startup = p; });"
          "return true;");
      Harness::wait_until([&] { return asked_config->load(); }, 40000);
      startup::announce_startup(*h.core(), *progress, startup::started_now());
      std::string payload;
      Harness::wait_until(
          [&] {
            auto p = h.eval("return window.__startup ? JSON.stringify(window.__startup) : '';");
            return p && p->is_string() && !(payload = p->get<std::string>()).empty();
          },
          20000);
      say("events app:startup " + payload);
      h.eval("window.__ORVANE_SHELL__.invoke('app_exit'); return true;");
      Harness::wait_until([] { return false; }, 20000);  // the orderly exit ends the process before this
      say("still running");
    });
    _exit(7);
  }
  close(out[1]);
  std::string lines;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;) lines.append(buffer.data(), n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(lines.find("command app_config\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("events app:startup {"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"steps\":[]"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"ready\":true"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("still running"), std::string::npos) << lines;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The program's data and runtime folders in one private temporary folder.
class TempDirs {
 public:
  TempDirs() : dir_("orvane-desktop-test") {
    fs::create_directories(root() / "data");
    fs::create_directories(root() / "run");
    chmod((root() / "run").c_str(), 0700);
  }
  const fs::path& root() const { return dir_.path(); }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (root() / "data").string()},
            {"XDG_RUNTIME_DIR", (root() / "run").string()},
            {"ORVANE_DECORATIONS", std::nullopt},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

 private:
  test_support::TempDir dir_;
};

bool wait_for_log(testing::ChildProcess& p, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (p.stderr_text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    p.wait_for_line("\x01", std::chrono::milliseconds(50));
  }
  return true;
}

std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), f)) > 0;) out.append(buffer.data(), n);
    pclose(f);
  }
  return out;
}

// The page asks for the monitors through the real dispatcher and gets the X screen's size, as the X
// server itself reports it, with the keys in their order as the page receives them.
TEST(DesktopPage, DisplayMonitorsAnswersTheScreensSize) {
  REQUIRE_DISPLAY();
  const std::string dimensions = run_tool("xdpyinfo | grep dimensions");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(dimensions.c_str(), " dimensions: %dx%d", &width, &height), 2) << dimensions;
  Harness h;
  std::shared_ptr<dispatch::Dispatcher> dispatcher;
  h.before_run = [&](shell::gtk::Shell& shell) {
    dispatch::Handlers handlers;
    handlers.app = dispatch::make_app_commands();
    handlers.desktop = dispatch::make_desktop_commands();
    dispatcher = std::make_shared<dispatch::Dispatcher>(shell.handle(), shell.state(),
                                                        std::make_shared<dispatch::Runtime>(), handlers);
    shell.set_command_handler(command_bridge::command_handler_for(dispatcher));
  };
  std::optional<nlohmann::json> answer;
  auto code = h.run([&](Harness& h) {
    Harness::wait_until([&] {
      auto has = h.eval("return typeof window.__ORVANE_SHELL__ === 'object';");
      return has && has->is_boolean() && has->get<bool>();
    });
    answer = h.eval("return JSON.stringify(await window.__ORVANE_SHELL__.invoke('display_monitors', {}));");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(answer && answer->is_string()) << (answer ? answer->dump() : "none");
  const std::string text = answer->get<std::string>();
  const std::string start =
      "[{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + ",\"refreshHz\":";
  ASSERT_TRUE(text.starts_with(start) && text.ends_with("}]")) << text;
  const std::string rate = text.substr(start.size(), text.size() - start.size() - 2);
  EXPECT_TRUE(rate == "null" ||
              (!rate.empty() && rate.find_first_not_of("0123456789") == std::string::npos && std::stoi(rate) > 1))
      << text;
}

// A body that gives a key twice reaches the dispatcher through the shell's ipc:// handler and is
// refused where the command reads the key, as orvane-cmd refuses it; the same body with the key once
// is carried out.
TEST(DesktopPage, AKeyGivenTwiceInTheBodyIsRefused) {
  REQUIRE_DISPLAY();
  Harness h;
  std::shared_ptr<dispatch::Dispatcher> dispatcher;
  h.before_run = [&](shell::gtk::Shell& shell) {
    dispatcher = app_dispatcher(shell);
    shell.set_command_handler(command_bridge::command_handler_for(dispatcher));
  };
  std::optional<nlohmann::json> answers;
  auto code = h.run([&](Harness& h) {
    Harness::wait_until([&] {
      auto has = h.eval("return typeof window.__ORVANE_SHELL__ === 'object';");
      return has && has->is_boolean() && has->get<bool>();
    });
    answers = h.eval(
        "const call = (name, body) => fetch('ipc://localhost/' + name, { method: 'POST', body, headers: {"
        "  'content-type': 'application/json', 'x-orvane-token': " +
        nlohmann::json(h.core()->token()).dump() +
        " } }).then(async (r) => [r.status, await r.text()]);"
        "return { once: await call('stream_set_lease_switch', '{\"count\":7}'),"
        "  twice: await call('stream_set_lease_switch', '{\"count\":7,\"count\":8}'),"
        "  inner: await call('bootstrap_apply', "
        "      '{\"bootstrap\":{\"apiBaseUrl\":\"https://a.example\",\"apiBaseUrl\":\"https://b.example\"}}') };");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(answers) << "the page did not answer";
  EXPECT_EQ((*answers)["once"], (nlohmann::json{200, "null"}));
  EXPECT_EQ(
      (*answers)["twice"],
      (nlohmann::json{400, "invalid args `count` for command `stream_set_lease_switch`: duplicate field `count`"}));
  EXPECT_EQ(
      (*answers)["inner"],
      (nlohmann::json{400, "invalid args `bootstrap` for command `bootstrap_apply`: duplicate field `apiBaseUrl`"}));
}

TEST(DesktopProgram, OpensTheTitledWindowAndASecondStartBringsItForward) {
  REQUIRE_DISPLAY();
  TempDirs dirs;
  testing::ChildProcess first(ORVANE_DESKTOP_BIN, {}, dirs.env());
  ASSERT_TRUE(wait_for_log(first, "açılış adımları bitti", 60)) << first.stderr_text();
  EXPECT_NE(first.stderr_text().find("pencere hazır"), std::string::npos);

  // The window as the X server has it: titled "Orvane", 1154 x 900.
  std::string tree;
  (void)test_support::wait_until(
      [&] {
        tree = run_tool("xwininfo -root -tree");
        return tree.find("\"Orvane\"") != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  const auto at = tree.find("\"Orvane\"");
  ASSERT_NE(at, std::string::npos) << tree;
  const std::string line = tree.substr(at, tree.find('\n', at) - at);
  EXPECT_NE(line.find("1154x900"), std::string::npos) << line;
  const std::string id = tree.substr(tree.rfind("0x", at), tree.find(' ', tree.rfind("0x", at)) - tree.rfind("0x", at));

  // A screenshot of that window shows the drawn page, not a blank area.
  const auto shot = dirs.root() / "shot.png";
  int colours = 0;
  (void)test_support::wait_until(
      [&] {
        run_tool("import -window " + id + " " + shot.string() + " 2>/dev/null");
        colours = std::atoi(run_tool("convert " + shot.string() + " -format %k info: 2>/dev/null").c_str());
        return colours >= 64;
      },
      std::chrono::seconds(15), std::chrono::milliseconds(250));
  EXPECT_GE(colours, 64) << "the window looks blank";

  testing::ChildProcess second(ORVANE_DESKTOP_BIN, {}, dirs.env());
  auto code = second.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code) << second.stderr_text();
  EXPECT_EQ(*code, 0) << second.stderr_text();
  EXPECT_NE(second.stderr_text().find("uygulama zaten çalışıyor; bu örnek açılmıyor"), std::string::npos)
      << second.stderr_text();
  EXPECT_TRUE(wait_for_log(first, "ikinci örnek engellendi; pencere öne alınıyor", 10)) << first.stderr_text();
  first.signal(SIGKILL);
  first.wait_exit(std::chrono::seconds(10));
}

// What GTK logs through GLib (here: a GTK module that is not there) is a line of the program's own
// log, in the file and on standard error alike, not GLib's coloured print on standard error only.
TEST(DesktopProgram, GtkRecordsAreLinesOfTheProgramsLog) {
  REQUIRE_DISPLAY();
  TempDirs dirs;
  auto env = dirs.env();
  env["GTK_MODULES"] = "orvane-no-such-module";
  testing::ChildProcess app(ORVANE_DESKTOP_BIN, {}, env);
  ASSERT_TRUE(wait_for_log(app, "açılış adımları bitti", 60)) << app.stderr_text();
  const std::string line = "INFO glib::Gtk: Failed to load module \"orvane-no-such-module\"\n";
  EXPECT_NE(app.stderr_text().find(line), std::string::npos) << app.stderr_text();
  std::ifstream file(dirs.root() / "data" / "Orvane" / "orvane-desktop.log");
  const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  app.signal(SIGKILL);
  app.wait_exit(std::chrono::seconds(10));
}

// The address of a started stand-in service, once it says its port (empty when it does not).
std::string standin_base(testing::ChildProcess& service) {
  if (!service.wait_for_line("port=", std::chrono::seconds(20), true)) return "";
  const std::string out = service.stdout_text();
  const auto at = out.find("port=");
  return "http://127.0.0.1:" + out.substr(at + 5, out.find('\n', at) - at - 5);
}

// The stand-in service's request log (JSON text).
std::string standin_log(const std::string& base) {
  return run_tool(
      "/usr/bin/python3 -c \"import sys,urllib.request;"
      "print(urllib.request.urlopen(urllib.request.Request(sys.argv[1],data=b'{}',"
      "headers={'content-type':'application/json'})).read().decode())\" " +
      base + "/_control/log");
}

// A development build pointed at the stand-in service by ORVANE_API_BASE: the page in the real window
// confirms the service's discovery document, the program logs the confirmation, and the page's
// requests carry the program's client text.
TEST(DesktopProgram, DevelopmentBuildPageTalksToTheStandinServiceAtTheGivenAddress) {
  REQUIRE_DISPLAY();
  TempDirs dirs;
  testing::ChildProcess service("/usr/bin/node", {ORVANE_STANDIN_SERVICE, "0"}, {});
  const std::string base = standin_base(service);
  ASSERT_FALSE(base.empty()) << service.stderr_text();

  auto env = dirs.env();
  env["ORVANE_API_BASE"] = base;
  testing::ChildProcess app(ORVANE_DESKTOP_BIN, {}, env);
  ASSERT_TRUE(wait_for_log(app, "sunucu keşfi tamamlandı", 90)) << app.stderr_text();

  const std::string log = standin_log(base);
  ASSERT_FALSE(log.empty());
  const auto entries = nlohmann::json::parse(log, nullptr, false);
  ASSERT_FALSE(entries.is_discarded()) << log;
  const auto& list = entries.is_array() ? entries : entries.value("requests", nlohmann::json::array());
  bool saw_bootstrap = false;
  for (const auto& r : list) {
    const auto headers = r.value("headers", nlohmann::json::object());
    EXPECT_EQ(headers.value("origin", ""), "orvane://localhost") << r.dump();
    if (r.value("path", "") == "/bootstrap") saw_bootstrap = true;
    // Calls of the API itself name the client: its version and the platform word.
    if (r.value("path", "").rfind("/api/v1/", 0) == 0) {
      EXPECT_EQ(headers.value("x-orvane-client", "").rfind("desktop/" ORVANE_TEST_VERSION " linux", 0), 0u) << r.dump();
    }
  }
  EXPECT_TRUE(saw_bootstrap) << log;

  app.signal(SIGKILL);
  app.wait_exit(std::chrono::seconds(10));
  service.signal(SIGTERM);
  service.wait_exit(std::chrono::seconds(10));
}

// The real page in the real window behind the program's navigation guard, signed in against the stand-in
// service: the balance button opens the account dialog, its agreement tab shows the service's documents,
// and the card checkout's frame (on its own origin, which the page's policy admits) loads and reports back
// to the page; with no way to the card provider here, its script fails to load and the page cancels the
// payment it created.
TEST(DesktopWindow, AccountDialogShowsTheLegalTextsAndTheCheckoutFrameAnswersFromItsOwnOrigin) {
  REQUIRE_DISPLAY();
  testing::ChildProcess service("/usr/bin/node", {ORVANE_STANDIN_SERVICE, "0"}, {});
  const std::string base = standin_base(service);
  ASSERT_FALSE(base.empty()) << service.stderr_text();
  const std::string session =
      R"({"token":"tok-ayse","renter":{"email":"ayse@example.com","birthDate":"1990-05-12","termsAcceptanceRequired":false}})";

  Harness h;
  h.assets = &page::embedded_assets();
  std::shared_ptr<dispatch::Dispatcher> dispatcher;
  h.before_run = [&](shell::gtk::Shell& shell) {
    dispatcher = app_dispatcher(shell);
    shell.set_navigation_hook(navigation_guard::main_navigation_hook());
    shell.set_command_handler(
        [inner = command_bridge::command_handler_for(dispatcher), base, session](shell::gtk::Command call, auto reply) {
          if (call.name == "app_config") return reply({true, {{"apiBaseUrl", base}}, {}});
          if (call.name == "session_get") return reply({true, session, {}});
          inner(std::move(call), std::move(reply));
        });
  };
  std::map<std::string, bool> seen;
  std::optional<nlohmann::json> frame_reports;
  auto code = h.run([&](Harness& h) {
    auto wait_for = [&](const std::string& name, const std::string& condition, int timeout_ms = 40000) {
      seen[name] = Harness::wait_until(
          [&] {
            auto v = h.eval("return !!(" + condition + ");");
            return v && v->is_boolean() && v->get<bool>();
          },
          timeout_ms);
      return seen[name];
    };
    const std::string text = "(s) => document.body.innerText.includes(s)";
    if (!wait_for("balance", "document.querySelector('[data-testid=balance]')?.textContent.includes('1.234,56')")) {
      h.core()->request_exit(1);
      return;
    }
    h.eval("document.querySelector('[data-testid=balance]').click(); return true;");
    wait_for("dialog", "document.querySelector('[data-testid=account-dialog]')");
    h.eval("document.querySelector('[data-tab=legal]').click(); return true;");
    wait_for("legal", "(" + text + ")('Kullanıcı Sözleşmesi 1') && (" + text + ")('Son güncelleme')");
    h.eval("document.querySelector('[data-tab=balance]').click(); return true;");
    if (wait_for("pay", "document.querySelector('[data-testid=card-pay]')")) {
      h.eval(R"JS(
        window.__frameReports = [];
        window.addEventListener('message', (e) => {
          if (e.origin === 'orvane-checkout://localhost' && e.data?.channel === 'orvane-checkout')
            window.__frameReports.push(e.data.kind + (e.data.reason ? ' ' + e.data.reason : ''));
        });
        document.querySelector('[data-testid=card-pay]').click();
        return true;)JS");
      wait_for(
          "frame",
          "document.querySelector('[data-testid=checkout-frame]')?.src.startsWith('orvane-checkout://localhost/')");
      wait_for("frame reports", "window.__frameReports.includes('failed Stripe.js yüklenemedi')");
      frame_reports = h.eval("return window.__frameReports;");
      wait_for("load failure", "(" + text + ")('Ödeme formu yüklenemedi.')");
    }
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  for (const char* step : {"balance", "dialog", "legal", "pay", "frame", "frame reports", "load failure"})
    EXPECT_TRUE(seen[step]) << step;
  // The frame's document ran: it greeted the page, was started and told why the checkout did not load.
  EXPECT_EQ(frame_reports, (nlohmann::json{"hello", "failed Stripe.js yüklenemedi"}));

  const std::string log = standin_log(base);
  const auto entries = nlohmann::json::parse(log, nullptr, false);
  ASSERT_TRUE(entries.is_array()) << log;
  std::vector<std::string> calls;
  for (const auto& r : entries) calls.push_back(r.value("method", "") + " " + r.value("path", ""));
  auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has("GET /api/v1/legal")) << log;
  EXPECT_TRUE(has("POST /api/v1/desktop/card-payments")) << log;
  EXPECT_TRUE(has("POST /api/v1/desktop/card-payments/pay-1/cancel")) << log;
  service.signal(SIGTERM);
  service.wait_exit(std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvane::app
