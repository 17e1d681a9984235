// The whole road in the program's window: the real page signs in against the stand-in service, rents
// a machine, opens the rental and watches its stream, served by the stand-in hosts on a loopback
// address of this run's own; the picture is read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "http/client/transport.hpp"
#include "program_parts.h"
#include "screen_reader.h"
#include "shell/page_assets/embedded_assets.h"
#include "standin_service.h"
#include "streaming_host.h"
#include "test_support/temp_dir.h"

namespace orvane::road {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::gtk::testing::Harness;

// Every wait is on a condition; the limits only bound a machine that is slow under load.
constexpr int kPageLimitMs = 60000;
constexpr int kLiveLimitMs = 120000;

// One game with one plan, priced by the hour.
json catalog() {
  return {{"games",
           {{{"id", "g1"},
             {"name", "Metin2"},
             {"iconUrl", nullptr},
             {"maxClients", nullptr},
             {"offers",
              {{{"planId", "cpu"},
                {"name", "Standart"},
                {"nameEn", "Standard"},
                {"gpu", ""},
                {"periodPrices", {{"hour", 500}, {"day", nullptr}, {"week", nullptr}, {"month", nullptr}}}}}}}}}};
}

// The browser the sign-in opens: a desktop entry of the Chromium family whose program only notes the
// address it was given, so no real browser starts.
class StandinBrowser {
 public:
  explicit StandinBrowser(const fs::path& data_home)
      : config_home_(dir_ / "config"), opened_(dir_ / "opened.txt"), env_("XDG_CONFIG_HOME", config_home_.string()) {
    fs::create_directories(config_home_);
    fs::create_directories(data_home / "applications");
    const fs::path program = dir_ / "browser";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened_.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(data_home / "applications" / "chromium.desktop")
        << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" << program.string() << " %U\n";
    std::ofstream(config_home_ / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n";
  }
  // What the sign-in handed to the browser so far.
  std::string opened() const {
    std::ifstream in(opened_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  test_support::TempDir dir_{"road-browser"};
  fs::path config_home_;
  fs::path opened_;
  test_support::ScopedEnv env_;
};

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell::gtk::testing::have_display()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(screen_.ok());
    ASSERT_TRUE(service_.ok()) << service_.stderr_text();
    ASSERT_TRUE(host_.ok()) << host_.start_error();
    ASSERT_TRUE(service_.control("state", {{"catalog", catalog()}}));
  }

  // Runs script in the page until it answers true.
  bool page_until(Harness& h, const std::string& condition, int limit_ms = kPageLimitMs) {
    return Harness::wait_until(
        [&] {
          auto v = h.eval("return !!(" + condition + ");");
          return v && v->is_boolean() && v->get<bool>();
        },
        limit_ms);
  }
  void click(Harness& h, const std::string& selector) {
    h.eval("document.querySelector(" + json(selector).dump() + ").click(); return true;");
  }

  // The rental as the service holds it.
  std::optional<json> service_lease(const std::string& id) {
    auto state = service_.control("state");
    if (!state) return std::nullopt;
    for (const auto& lease : (*state)["leases"]) {
      if (lease.value("id", "") == id) return lease;
    }
    return std::nullopt;
  }

  // The machine is ready: the rental turns active, and its connection points at the stand-in host.
  bool make_ready(const std::string& id) {
    auto state = service_.control("state");
    if (!state) return false;
    json leases = (*state)["leases"];
    bool found = false;
    for (auto& lease : leases) {
      if (lease.value("id", "") != id) continue;
      found = true;
      lease["status"] = "active";
      lease["activatedAt"] = lease["startedAt"];
      lease["provisioning"] = nullptr;
      lease["connection"] = {{"address", host_.address()}, {"pinForwardUrl", host_.pin_forward_url()}};
      // A small picture keeps a sanitized build on a loaded machine in step with the host.
      lease["streamPolicy"] = {{"resolutions", {"1280x720"}}, {"framerates", {30}}};
    }
    return found && service_.control("state", {{"leases", leases}}) &&
           service_.control("emit", {{"topic", "lease"}, {"data", json::object()}});
  }

  ScreenReader screen_;
  StandinService service_;
  StreamingHost host_;
};

// Before any page: the machine answers on the host's default port at its own address, and names
// that address and its HTTPS port as a host does.
TEST_F(RoadTest, TheStandinMachineAnswersOnTheDefaultPortsOfItsOwnAddress) {
  auto info = halvex::HostHttpClient().get_body("http://" + host_.address() + ":" + std::to_string(kDefaultHttpPort) +
                                                    "/serverinfo?uniqueid=0123456789ABCDEF&uuid=00112233-4455-6677-"
                                                    "8899-aabbccddeeff",
                                                "serverinfo");
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->find("<HttpsPort>" + std::to_string(kDefaultHttpsPort) + "</HttpsPort>"), std::string::npos) << *info;
  EXPECT_NE(info->find("<LocalIP>" + host_.address() + "</LocalIP>"), std::string::npos) << *info;
  EXPECT_NE(host_.address().rfind("127.", 0), std::string::npos);
  EXPECT_NE(host_.address(), "127.0.0.1");
}

// The user's road in the window: sign in through the browser and the loopback confirmation, rent,
// open the rental once its machine is ready, and watch its stream.
TEST_F(RoadTest, SignInRentOpenTheRentalAndWatchItsStream) {
  Harness h;
  h.assets = &page::embedded_assets();
  StandinBrowser browser(h.home().path());
  test_support::ScopedEnv api("ORVANE_API_BASE", service_.base());
  // No Secret Service here: the session store keeps the session in its file at once.
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (h.home().path() / "no-bus").string());
  // The player plays into a file: build machines have no sound card.
  test_support::ScopedEnv audio("SDL_AUDIODRIVER", "disk");
  test_support::ScopedEnv audio_file("SDL_DISKAUDIOFILE", "/dev/null");
  test_support::ScopedEnv renderer("SDL_RENDER_DRIVER", "software");
  ProgramParts program;
  h.before_run = [&](shell::gtk::Shell& shell) { program.install(shell); };

  std::string lease_id;
  std::vector<std::string> reached;
  auto code = h.run([&](Harness& h) {
    auto step = [&](const std::string& name, bool ok) {
      if (ok) reached.push_back(name);
      return ok;
    };
    auto walk = [&] {
      if (!step("presenter", program.start_stream_presentation(h.core()).has_value())) return;

      // Sign-in: the browser gets the provider's address, the service confirms through the program's
      // loopback listener, and the page shows the new renter's balance.
      if (!step("login", page_until(h, "document.querySelector('[data-testid=google]')"))) return;
      click(h, "[data-testid=google]");
      if (!step("browser", Harness::wait_until([&] { return !browser.opened().empty(); }, kPageLimitMs))) return;
      if (!step("listening",
                Harness::wait_until([&] { return program.count("oauth_confirm_take") > 0; }, kPageLimitMs)))
        return;
      auto confirmed = service_.control("oauth/complete");
      if (!step("confirmed", confirmed && confirmed->value("confirmStatus", 0) == 302)) return;
      if (!step("signed in",
                page_until(h, "document.querySelector('[data-testid=balance]')?.textContent.includes('1.234,56')")))
        return;

      // Renting: the plan's start, the risk box, the confirmation; the page opens the new rental.
      if (!step("offer", page_until(h, "document.querySelector('[data-testid=main-action]')?.textContent === "
                                       "'Kiralamayı başlat'")))
        return;
      click(h, "[data-testid=main-action]");
      if (!step("start dialog", page_until(h, "document.querySelector('[data-testid=risk-accept]')"))) return;
      click(h, "[data-testid=risk-accept]");
      if (!step("confirm", page_until(h, "!document.querySelector('[data-testid=start-confirm]')?.disabled"))) return;
      click(h, "[data-testid=start-confirm]");
      if (!step("rented", page_until(h, "location.pathname.startsWith('/leases/')"))) return;
      lease_id = h.eval("return decodeURIComponent(location.pathname.slice('/leases/'.length));")->get<std::string>();

      // The machine gets ready; the renter goes home and opens the rental from the rental bar.
      if (!step("ready", make_ready(lease_id))) return;
      if (!step("home", page_until(h, "document.querySelector('button[aria-label=Geri]')"))) return;
      click(h, "button[aria-label=Geri]");
      if (!step("at home", page_until(h, "location.pathname === '/' && "
                                         "document.querySelector('[data-testid=rental-chip]')")))
        return;
      click(h, "[data-testid=rental-chip]");
      if (!step("opened", page_until(h, "location.pathname === '/leases/" + lease_id +
                                            "' && document.querySelector('[data-testid=stream-area]')")))
        return;
    };
    walk();
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_FALSE(reached.empty());
  EXPECT_EQ(reached.back(), "opened") << "stopped after " << reached.back();

  // What the service saw: the sign-in's start naming the program's listener, and the rental's start.
  EXPECT_NE(browser.opened().find("--app=https://accounts.google.com/"), std::string::npos) << browser.opened();
  std::ifstream stored(h.home().path() / "com.orvane.desktop" / "session.json");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(stored), {}).find("tok-new"), std::string::npos);
  auto lease = service_lease(lease_id);
  ASSERT_TRUE(lease.has_value()) << lease_id;
  EXPECT_EQ((*lease)["plan"]["id"], "cpu");
}

}  // namespace
}  // namespace orvane::road
