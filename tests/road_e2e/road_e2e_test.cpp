// The whole road in the program's window: the real page signs in against the stand-in service, rents
// a machine, opens the rental and watches its stream, served by the stand-in hosts on a loopback
// address of this run's own; the picture is read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/tests/harness.h"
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

// The test pattern's quadrants, each with its centre as a share of the picture.
struct Quadrant {
  const char* name;
  double fx, fy;
  Rgb colour;
};
constexpr Quadrant kQuadrants[] = {{"red, top left", 0.25, 0.25, {255, 0, 0}},
                                   {"green, top right", 0.75, 0.25, {0, 255, 0}},
                                   {"blue, bottom left", 0.25, 0.75, {0, 0, 255}},
                                   {"white, bottom right", 0.75, 0.75, {255, 255, 255}}};

// The X keyboard and pointer as a user works them, through xdotool. The keyboard focus goes where a
// window manager would put it when the user clicks a window (Xvfb runs none).
bool xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments + " >&2").c_str()) == 0;
}
bool point_at(unsigned long window, int x, int y) {
  return xdotool("windowfocus --sync " + std::to_string(window) + " mousemove --sync " + std::to_string(x) + " " +
                 std::to_string(y));
}

// Alt held down while F is pressed, and let go once `done` holds: the program reads the modifier from
// the keyboard when it gets to the key, which on a loaded machine may be a while.
bool alt_f_until(const std::function<bool()>& done) {
  if (!xdotool("keydown alt key f")) return false;
  const bool held = Harness::wait_until(done, kPageLimitMs);
  return xdotool("keyup alt") && held;
}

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
    std::ofstream(config_home_ / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n";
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
 public:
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

  // The page's stream box on the screen: its place in the page in device pixels, from the main
  // window's corner.
  std::optional<ScreenRect> stream_box(Harness& h) {
    auto rect = h.eval(
        "const r = document.querySelector('[data-testid=stream-box]')?.getBoundingClientRect();"
        "const d = devicePixelRatio;"
        "return r ? {x: Math.round(r.x * d), y: Math.round(r.y * d), width: Math.round(r.width * d),"
        " height: Math.round(r.height * d)} : null;");
    auto window = h.core()->window("main");
    if (!rect || !rect->is_object() || !window) return std::nullopt;
    auto x11 = window->x11_window();
    if (!x11) return std::nullopt;
    auto origin = screen_.window_rect(x11->id);
    if (!origin) return std::nullopt;
    return ScreenRect{origin->x + (*rect)["x"].get<int>(), origin->y + (*rect)["y"].get<int>(),
                      (*rect)["width"].get<int>(), (*rect)["height"].get<int>()};
  }
  // Whether every quadrant of the test pattern shows in its place inside `area`.
  bool pattern_inside(const ScreenRect& area, std::string* seen = nullptr) {
    bool all = true;
    for (const auto& q : kQuadrants) {
      const Rgb colour =
          screen_.pixel(area.x + static_cast<int>(q.fx * area.width), area.y + static_cast<int>(q.fy * area.height));
      if (seen) *seen += std::string(q.name) + " " + to_string(colour) + "; ";
      all = all && near(colour, q.colour);
    }
    return all;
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
      lease["connection"] = {{"address", host_.address()}};
      lease["pinForwardUrl"] = host_.pin_forward_url();
      // A small picture keeps a sanitized build on a loaded machine in step with the host.
      lease["streamPolicy"] = {{"resolutions", {"1280x720"}}, {"framerates", {30}}};
    }
    return found && service_.control("state", {{"leases", leases}}) &&
           service_.control("emit", {{"topic", "lease"}, {"data", json::object()}});
  }

  // What the service answers for the rental once it ended.
  bool ended_summary(const std::string& id) {
    auto lease = service_lease(id);
    if (!lease) return false;
    json summary = *lease;
    summary["status"] = "ended";
    summary["endReason"] = "renter";
    summary["endedAt"] = lease->value("startedAt", "");
    summary["durationMinutes"] = 1;
    summary["spentMinor"] = 500;
    summary["refundedMinor"] = 0;
    return service_.control("state", {{"summaries", {{id, summary}}}}).has_value();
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

// The road walked in the page, phase by phase; each phase answers whether it got through, and the
// steps reached say how far the road went.
class Walk {
 public:
  Walk(RoadTest& fixture, Harness& h, ProgramParts& program, const StandinBrowser& browser)
      : t_(fixture), h_(h), program_(program), browser_(browser) {}

  const std::vector<std::string>& reached() const { return reached_; }
  const std::string& lease_id() const { return lease_id_; }

  bool start() {
    auto started = program_.start_stream_presentation(h_.core());
    if (!step("presenter", started.has_value())) {
      ADD_FAILURE() << started.error().message;
      return false;
    }
    main_window_ = h_.core()->window("main")->x11_window().value().id;  // the presenter found it
    return true;
  }

  // The browser gets the provider's address, the service confirms through the program's loopback
  // listener, and the page shows the new renter's balance.
  bool sign_in() {
    if (!step("login", t_.page_until(h_, "document.querySelector('[data-testid=google]')"))) return false;
    t_.click(h_, "[data-testid=google]");
    if (!step("browser", Harness::wait_until([&] { return !browser_.opened().empty(); }, kPageLimitMs))) return false;
    if (!step("listening", Harness::wait_until([&] { return program_.count("oauth_confirm_take") > 0; }, kPageLimitMs)))
      return false;
    auto confirmed = t_.service_.control("oauth/complete");
    if (!step("confirmed", confirmed && confirmed->value("confirmStatus", 0) == 302)) return false;
    return step("signed in",
                t_.page_until(h_, "document.querySelector('[data-testid=balance]')?.textContent.includes('1.234,56')"));
  }

  // The plan's start, the risk box, the confirmation; the page opens the new rental.
  bool rent() {
    if (!step("offer", t_.page_until(h_,
                                     "document.querySelector('[data-testid=main-action]')?.textContent === "
                                     "'Kiralamayı başlat'")))
      return false;
    t_.click(h_, "[data-testid=main-action]");
    if (!step("start dialog", t_.page_until(h_, "document.querySelector('[data-testid=risk-accept]')"))) return false;
    t_.click(h_, "[data-testid=risk-accept]");
    if (!step("confirm", t_.page_until(h_, "!document.querySelector('[data-testid=start-confirm]')?.disabled")))
      return false;
    t_.click(h_, "[data-testid=start-confirm]");
    if (!step("rented", t_.page_until(h_, "location.pathname.startsWith('/leases/')"))) return false;
    auto id = h_.eval("return decodeURIComponent(location.pathname.slice('/leases/'.length));");
    lease_id_ = id && id->is_string() ? id->get<std::string>() : "";
    return !lease_id_.empty();
  }

  // The machine gets ready; the renter goes home and opens the rental from the rental bar.
  bool open_rental() {
    if (!step("ready", t_.make_ready(lease_id_))) return false;
    if (!step("home", t_.page_until(h_, "document.querySelector('button[aria-label=Geri]')"))) return false;
    t_.click(h_, "button[aria-label=Geri]");
    if (!step("at home",
              t_.page_until(h_, "location.pathname === '/' && document.querySelector('[data-testid=rental-chip]')")))
      return false;
    t_.click(h_, "[data-testid=rental-chip]");
    return step("opened", t_.page_until(h_, "location.pathname === '/leases/" + lease_id_ +
                                                "' && document.querySelector('[data-testid=stream-area]')"));
  }

  // The page connects, the service passes the pairing PIN on to the machine, the host's test pattern
  // fills the page's stream box on the screen, and the figures show and move.
  bool watch_stream() {
    if (!step("live", t_.page_until(h_, "document.querySelector('[data-testid=stream-area]')?.dataset.state === 'live'",
                                    kLiveLimitMs)))
      return false;
    if (!step("pattern on screen", Harness::wait_until(
                                       [&] {
                                         box_ = t_.stream_box(h_);
                                         return box_ && t_.pattern_inside(*box_);
                                       },
                                       kPageLimitMs))) {
      std::string seen;
      if (box_) t_.pattern_inside(*box_, &seen);
      ADD_FAILURE() << "stream box " << (box_ ? to_string(*box_) : "none") << ": " << seen;
      return false;
    }
    auto surface = t_.screen_.stream_surface();
    const bool over_box = surface && std::abs(surface->x - box_->x) <= 1 && std::abs(surface->y - box_->y) <= 1 &&
                          std::abs(surface->width - box_->width) <= 1 && std::abs(surface->height - box_->height) <= 1;
    if (!step("surface over the box", over_box)) {
      ADD_FAILURE() << "surface " << (surface ? to_string(*surface) : "none") << ", box " << to_string(*box_);
      return false;
    }
    std::string first, second;
    if (!step("figures", Harness::wait_until([&] { return read_figures(first); }, kPageLimitMs))) return false;
    return step("figures change",
                Harness::wait_until([&] { return read_figures(second) && second != first; }, kPageLimitMs));
  }

  // Alt+F over the picture: a window over the whole screen shows the pattern; Alt+F there: the
  // picture is back in the page's stream box.
  bool full_screen_and_back() {
    std::optional<unsigned long> full_screen;
    // The surface takes the keyboard at a tick after the pointer comes in; keys pressed before
    // that go to the page, as they would for a user who types while still moving the mouse.
    if (!step("surface focused", point_at(main_window_, box_->x + box_->width / 2, box_->y + box_->height / 2) &&
                                     Harness::wait_until([&] { return t_.screen_.surface_has_focus(); }, kPageLimitMs)))
      return false;
    if (!step("full screen", alt_f_until([&] {
                full_screen = t_.screen_.covering_window();
                return full_screen.has_value();
              })))
      return false;
    const ScreenRect whole{0, 0, t_.screen_.width(), t_.screen_.height()};
    if (!step("full screen pattern", Harness::wait_until([&] { return t_.pattern_inside(whole); }, kPageLimitMs)))
      return false;
    return step("windowed", point_at(*full_screen, whole.width / 2, whole.height / 2) && alt_f_until([&] {
                              auto now = t_.stream_box(h_);
                              return !t_.screen_.covering_window() && now && t_.pattern_inside(*now);
                            }));
  }

  // Stop: the renter ends the rental; the stream stops, its surface goes, and the rental's screen
  // shows its end.
  bool end_rental() {
    if (!step("summary", t_.ended_summary(lease_id_))) return false;
    t_.click(h_, "[data-testid=end-open]");
    if (!step("end dialog", t_.page_until(h_, "document.querySelector('[data-testid=end-confirm]')"))) return false;
    t_.click(h_, "[data-testid=end-confirm]");
    if (!step("ended notice", t_.page_until(h_, "location.pathname === '/leases/" + lease_id_ +
                                                    "' && document.querySelector('[data-testid=lease-ended]')")))
      return false;
    if (!step("surface gone", Harness::wait_until([&] { return !t_.screen_.stream_surface(); }, kPageLimitMs)))
      return false;
    std::string phase;
    const bool stopped = Harness::wait_until(
        [&] {
          auto now = h_.eval("return await window.__ORVANE_SHELL__.invoke('stream_phase');");
          phase = now ? now->dump() : "";
          return now && now->is_object() && now->value("phase", "") == "stopped";
        },
        kPageLimitMs);
    if (!stopped) ADD_FAILURE() << "the stream's phase: " << phase;
    return step("stopped", stopped);
  }

 private:
  bool step(const std::string& name, bool ok) {
    if (ok) reached_.push_back(name);
    return ok;
  }
  // "FPS 30 | Gecikme 41 ms" once both figures show numbers.
  bool read_figures(std::string& into) {
    auto v = h_.eval(
        "const f = document.querySelector('[data-testid=stat-fps]'),"
        " l = document.querySelector('[data-testid=stat-latency]');"
        "return f && l && !f.querySelector('[data-placeholder]') && !l.querySelector('[data-placeholder]')"
        " ? f.textContent + ' | ' + l.textContent : '';");
    into = v && v->is_string() ? v->get<std::string>() : "";
    return !into.empty();
  }

  RoadTest& t_;
  Harness& h_;
  ProgramParts& program_;
  const StandinBrowser& browser_;
  std::vector<std::string> reached_;
  std::string lease_id_;
  unsigned long main_window_ = 0;
  std::optional<ScreenRect> box_;
};

// The user's road in the window: sign in through the browser and the loopback confirmation, rent,
// open the rental once its machine is ready, watch its stream, full screen and back, and stop.
TEST_F(RoadTest, SignInRentOpenTheRentalWatchTheStreamFullScreenAndStop) {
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

  Walk walk(*this, h, program, browser);
  auto code = h.run([&](Harness& h) {
    (void)(walk.start() && walk.sign_in() && walk.rent() && walk.open_rental() && walk.watch_stream() &&
           walk.full_screen_and_back() && walk.end_rental());
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_FALSE(walk.reached().empty());
  EXPECT_EQ(walk.reached().back(), "stopped") << "the road ended after " << walk.reached().back();

  // What the service saw: the rental's start with the plan, the connection asked for, the host's
  // PIN relayed, and the end; the browser got the provider's address as an app window.
  EXPECT_NE(browser.opened().find("--app=https://accounts.google.com/"), std::string::npos) << browser.opened();
  std::ifstream stored(h.home().path() / "com.orvane.desktop" / "session.json");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(stored), {}).find("tok-new"), std::string::npos);
  auto log = service_.control("log");
  ASSERT_TRUE(log && log->is_array());
  std::map<std::string, json> calls;
  for (const auto& r : *log) calls.emplace(r.value("method", "") + " " + r.value("path", ""), r.value("body", json()));
  const std::string lease_path = "/api/v1/desktop/leases/" + walk.lease_id();
  ASSERT_TRUE(calls.contains("POST /api/v1/desktop/leases")) << log->dump();
  EXPECT_EQ(calls["POST /api/v1/desktop/leases"].value("planId", ""), "cpu");
  EXPECT_TRUE(calls.contains("POST " + lease_path + "/connection"));
  ASSERT_TRUE(calls.contains("POST " + lease_path + "/stream-pairing"));
  EXPECT_EQ(calls["POST " + lease_path + "/stream-pairing"].value("pin", "").size(), 4u);
  EXPECT_TRUE(calls.contains("POST " + lease_path + "/end"));
}

}  // namespace
}  // namespace orvane::road
