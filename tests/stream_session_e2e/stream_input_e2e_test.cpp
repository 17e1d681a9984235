// Input end to end: orvane-cmd's real main window streaming from the stand-in host, real X input
// made with xdotool, and what the host decoded of it read from its event log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"
#include "windowed_stream.h"

namespace {

using namespace orvane::e2e;
using namespace std::chrono_literals;

// Virtual keys as the host's log writes them.
constexpr const char* kVkA = "0x0041";
constexpr const char* kVkF = "0x0046";
constexpr const char* kVkQ = "0x0051";
constexpr const char* kVkW = "0x0057";
constexpr const char* kVkE = "0x0045";
constexpr const char* kVkDelete = "0x002e";
constexpr const char* kVkPrint = "0x002c";
constexpr const char* kVkLeftShift = "0x00a0";
constexpr const char* kVkLeftAlt = "0x00a4";

// A live stream of the stand-in host in orvane-cmd's window, the surface over part of it, and the
// tools to press keys and move the pointer as a user would.
class StreamInputE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ok()) << "needs an X server";
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool";
    ASSERT_TRUE(xdotool("mousemove --sync 0 0"));  // the surface takes the focus only when a test moves there
    host_.emplace(std::vector<std::string>{"--pin-from-control", "--stream-host", STANDIN_STREAM_HOST,
                                           "--stream-host-arg=--max-seconds", "--stream-host-arg=200",
                                           "--stream-host-arg=--media", "--stream-host-arg=real",
                                           "--stream-host-arg=--log", "--stream-host-arg=" + host_log_});
    ASSERT_TRUE(host_->ok()) << host_->start_error();
    const json rect = {{"x", 97}, {"y", 180}, {"width", 640}, {"height", 360}};
    ASSERT_EQ(page_.call("stream_set_surface", json{{"rect", rect}})["ok"], nullptr);
    const json target = {
        {"host", "127.0.0.1"}, {"port", host_->http_port()}, {"width", 1280}, {"height", 720}, {"fps", 30}};
    ASSERT_EQ(page_.pair_and_go_live(*host_, target)["ok"], nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
    while (!(surface_ = screen_.surface()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(surface_.has_value()) << "no mapped surface window";
    // Xvfb runs no window manager: the main window gets the keyboard focus as a new window would
    // under one. Otherwise the focus is wherever the previous case's windows left it.
    const auto main_window = screen_.toplevel_at(surface_->x + surface_->width / 2, surface_->y + surface_->height / 2);
    ASSERT_TRUE(main_window.has_value()) << "no main window under the surface";
    ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(*main_window)));
  }

  void TearDown() override {
    if (host_ && host_->ok()) page_.call("stream_stop");
  }

  static bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

  // The pointer over the middle of the surface, which hands it the keyboard focus.
  void pointer_over_surface() {
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(surface_->x + surface_->width / 2) + " " +
                        std::to_string(surface_->y + surface_->height / 2)));
    ASSERT_TRUE(page_.await_event("stream:capture", true)) << "the surface never took capture\n" << page_.log_text();
  }

  // The host's decoded input records of this kind, in order.
  std::vector<json> host_inputs(const std::string& kind) const {
    std::ifstream in(host_log_);
    std::vector<json> found;
    for (std::string line; std::getline(in, line);) {
      auto parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed.value("ev", "") == "input" && parsed.value("kind", "") == kind) {
        found.push_back(parsed);
      }
    }
    return found;
  }
  // Whether the host logged a key of this virtual key and action (and modifier byte, when given).
  bool host_saw_key(const std::string& vk, const std::string& action,
                    std::optional<std::string> modifiers = std::nullopt) const {
    for (const json& k : host_inputs("keyboard")) {
      if (k.value("key", "") == vk && k.value("action", "") == action &&
          (!modifiers || k.value("modifiers", "") == *modifiers)) {
        return true;
      }
    }
    return false;
  }
  bool host_saw_vk(const std::string& vk) const { return host_saw_key(vk, "down") || host_saw_key(vk, "up"); }
  // Waits until the host's log satisfies `seen`.
  bool await_host(const std::function<bool()>& seen, std::chrono::milliseconds limit = kSeeLimit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // A key pressed, then released, each waiting for the host to report it.
  void key_reaches_host(const std::string& name, const std::string& vk, const std::string& modifiers) {
    ASSERT_TRUE(xdotool("keydown " + name));
    EXPECT_TRUE(await_host([&] { return host_saw_key(vk, "down", modifiers); })) << name << " down";
    ASSERT_TRUE(xdotool("keyup " + name));
    EXPECT_TRUE(await_host([&] { return host_saw_key(vk, "up", modifiers); })) << name << " up";
  }

  ScreenReader screen_;
  test_support::TempDir dir_{"input-e2e"};
  std::string host_log_ = (dir_ / "stream-host.log").string();
  std::optional<PythonHost> host_;
  WindowedPage page_;
  std::optional<ScreenRect> surface_;
};

TEST_F(StreamInputE2E, TypedKeysReachTheHostWithTheirModifiers) {
  pointer_over_surface();
  key_reaches_host("a", kVkA, "0x00");
  ASSERT_TRUE(xdotool("keydown Shift_L"));
  EXPECT_TRUE(await_host([&] { return host_saw_key(kVkLeftShift, "down", "0x01"); }));
  key_reaches_host("a", kVkA, "0x01");
  ASSERT_TRUE(xdotool("keyup Shift_L"));
  EXPECT_TRUE(await_host([&] { return host_saw_key(kVkLeftShift, "up", "0x00"); }));
}

TEST_F(StreamInputE2E, LeftAltFAsksForFullScreenAndTheHostNeverSeesF) {
  pointer_over_surface();
  ASSERT_TRUE(xdotool("keydown Alt_L"));
  ASSERT_TRUE(await_host([&] { return host_saw_key(kVkLeftAlt, "down", "0x04"); }));
  ASSERT_TRUE(xdotool("keydown f"));
  EXPECT_TRUE(page_.await_event("stream:hotkey", "enter-fullscreen"));
  // The shortcut lets go of the held Alt at the host.
  EXPECT_TRUE(await_host([&] { return host_saw_key(kVkLeftAlt, "up", "0x00"); }));
  ASSERT_TRUE(xdotool("keyup f keyup Alt_L"));
  // A later key is the barrier: everything typed before it has been handled.
  key_reaches_host("q", kVkQ, "0x00");
  EXPECT_FALSE(host_saw_vk(kVkF));
}

TEST_F(StreamInputE2E, CtrlAltDeleteIsLoggedAndNotSent) {
  pointer_over_surface();
  ASSERT_TRUE(xdotool("keydown Control_L keydown Alt_L keydown Delete"));
  EXPECT_TRUE(page_.await_log("Ctrl+Alt+Del makineye iletilmedi"));
  ASSERT_TRUE(xdotool("keyup Delete keyup Alt_L keyup Control_L"));
  key_reaches_host("q", kVkQ, "0x00");
  EXPECT_FALSE(host_saw_vk(kVkDelete));
}

TEST_F(StreamInputE2E, TheScopeViewReleasesHeldKeysAndSendsNothingMore) {
  pointer_over_surface();
  ASSERT_TRUE(xdotool("keydown w"));
  ASSERT_TRUE(await_host([&] { return host_saw_key(kVkW, "down"); }));
  ASSERT_EQ(page_.call("stream_set_input_scope", json{{"scope", "view"}})["ok"], nullptr);
  EXPECT_TRUE(await_host([&] { return host_saw_key(kVkW, "up", "0x00"); })) << "the held W was not released";
  ASSERT_TRUE(xdotool("keyup w key q"));
  EXPECT_TRUE(page_.await_log("giriş yetkisi: full → view"));

  ASSERT_EQ(page_.call("stream_set_input_scope", json{{"scope", "full"}})["ok"], nullptr);
  EXPECT_TRUE(page_.await_log("giriş yetkisi: view → full"));
  key_reaches_host("e", kVkE, "0x00");
  EXPECT_FALSE(host_saw_vk(kVkQ));
}

TEST_F(StreamInputE2E, PrintScreenInFullScreenTakesAScreenshotAndIsNotSent) {
  ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "needs xclip";
  ASSERT_EQ(page_.call("stream_set_fullscreen", json{{"active", true}})["ok"], true);
  ASSERT_TRUE(page_.await_log("tam ekran penceresi açıldı"));
  // No window manager hands the new window the focus: the pointer goes over it and it is focused.
  std::optional<Window> window;
  const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(xdotool("mousemove --sync 400 300"));
    window = screen_.toplevel_at(400, 300);
    if (window && screen_.viewable_width(*window) == screen_.screen_width()) break;
    window.reset();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(*window)));
  ASSERT_TRUE(page_.await_log("giriş yakalama: true")) << page_.log_text();

  ASSERT_TRUE(xdotool("key Print"));
  EXPECT_TRUE(page_.await_log("ekran görüntüsü tuşu: PrtSc"));
  ASSERT_TRUE(page_.await_log("ekran görüntüsü panoya alındı")) << page_.log_text();
  const std::string bmp = (dir_ / "shot.bmp").string();
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/bmp -o > " + bmp).c_str()), 0);
  std::ifstream shot(bmp, std::ios::binary);
  char magic[2] = {};
  shot.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");

  key_reaches_host("q", kVkQ, "0x00");
  EXPECT_FALSE(host_saw_vk(kVkPrint));
}

}  // namespace
