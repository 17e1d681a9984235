// Mouse, wheel and controller input end to end: orvane-cmd with its real main window streams from
// the stand-in host, real X pointer input (xdotool) and a virtual SDL controller drive it, and the
// host's log of every input packet it decoded shows what arrived. The host's rumble comes back to
// the virtual controller and stops when the stream stops.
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
// Last: it brings Xlib, whose macros would break the headers above.
#include "windowed_stream.h"

namespace {

using nlohmann::json;
using orvane::e2e::kSeeLimit;
using orvane::e2e::PythonHost;
using orvane::e2e::ScreenRect;
using namespace std::chrono_literals;

// A stop must be seen well within the 30 s after which a motor stops by itself.
constexpr auto kStopLimit = 15s;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// The input packets the host decoded, from its log.
std::vector<json> host_inputs(const std::string& log_path) {
  std::ifstream in(log_path);
  std::vector<json> inputs;
  for (std::string line; std::getline(in, line);) {
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("ev", "") == "input") inputs.push_back(std::move(parsed));
  }
  return inputs;
}

// A stand-in host with its log, and orvane-cmd's main window streaming from it.
class PointerStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ok()) << "needs an X server";
    host_log_ = (dir_ / "stream-host.log").string();
    host_.emplace(std::vector<std::string>{"--pin-from-control", "--stream-host", STANDIN_STREAM_HOST,
                                           "--stream-host-arg=--max-seconds", "--stream-host-arg=100",
                                           "--stream-host-arg=--media", "--stream-host-arg=real",
                                           "--stream-host-arg=--log", "--stream-host-arg=" + host_log_});
    ASSERT_TRUE(host_->ok()) << host_->start_error();
  }

  json call(const std::string& command, const json& args = json::object()) { return page_.call(command, args); }

  // Starts a 1280 x 720 stream and enters the PIN the pairing shows on the host.
  void go_live() {
    const json target = {
        {"host", "127.0.0.1"}, {"port", host_->http_port()}, {"width", 1280}, {"height", 720}, {"fps", 30}};
    const json answer = page_.pair_and_go_live(*host_, target);
    ASSERT_EQ(answer.value("ok", json(false)), nullptr) << answer.dump();
  }

  bool host_http(const std::string& query) {
    return halvex::HostHttpClient()
        .get_body("http://127.0.0.1:" + std::to_string(host_->http_port()) + "/_standin?" + query, "control")
        .has_value();
  }

  // Waits until the host logged an input packet that `matches`; the packet.
  std::optional<json> await_input(const std::function<bool(const json&)>& matches,
                                  std::chrono::milliseconds limit = kSeeLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& input : host_inputs(host_log_))
        if (matches(input)) return input;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::optional<json> await_kind(const std::string& kind, const std::function<bool(const json&)>& also,
                                 std::chrono::milliseconds limit = kSeeLimit) {
    return await_input([&](const json& i) { return i.value("kind", "") == kind && also(i); }, limit);
  }
  std::size_t count_kind(const std::string& kind) {
    std::size_t n = 0;
    for (const auto& input : host_inputs(host_log_)) n += input.value("kind", "") == kind ? 1 : 0;
    return n;
  }
  std::string inputs_text() {
    std::string text;
    for (const auto& input : host_inputs(host_log_)) text += input.dump() + "\n";
    return text;
  }

  // Waits until the virtual controller's rumble answer satisfies `done`; the last answer.
  json await_rumble(std::uint32_t pad, const std::function<bool(const json&)>& done,
                    std::chrono::milliseconds limit = kSeeLimit) {
    json seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = call("test_pad_rumble", json{{"instanceId", pad}})["ok"];
      if (done(seen)) return seen;
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  }

  test_support::TempDir dir_{"pointer-e2e"};
  std::string host_log_;
  std::optional<PythonHost> host_;
  orvane::e2e::ScreenReader screen_;
  orvane::e2e::WindowedPage page_;
};

TEST_F(PointerStream, TheEmbeddedSurfaceSendsPositionsAgainstTheDrawnPictureAndOneNotchIs120) {
  const json rect = {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}};
  ASSERT_EQ(call("stream_set_surface", json{{"rect", rect}})["ok"], nullptr);
  ASSERT_NO_FATAL_FAILURE(go_live());
  std::optional<ScreenRect> surface;
  const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!(surface = screen_.surface()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(surface) << "no mapped surface window";
  ASSERT_EQ(surface->width, 960);

  // 1280 x 720 fills 960 x 540 and positions go against the picture as drawn in the window: the
  // host gets the reference 960 x 540, not the stream's size nor the 1920 x 1080 the surface starts
  // with. The picture's rectangle is known once a frame was drawn, so the pointer moves until it lands.
  auto at = [&](int x, int y) {
    return [x, y](const json& i) {
      return i.value("x", -1) == x && i.value("y", -1) == y && i.value("width", 0) == 960 &&
             i.value("height", 0) == 540;
    };
  };
  std::optional<json> position;
  for (int attempt = 0; attempt < 20 && !position; ++attempt) {
    xdotool("mousemove " + std::to_string(surface->x + 720) + " " + std::to_string(surface->y + 180));
    xdotool("mousemove " + std::to_string(surface->x + 720) + " " + std::to_string(surface->y + 181));
    position = await_kind("mouse_position", at(720, 181), 3s);
  }
  ASSERT_TRUE(position) << "no position 720, 181 in the host's log:\n" << inputs_text() << page_.log_text();

  xdotool("click 4");  // one notch away from the user
  EXPECT_TRUE(await_kind("scroll", [](const json& i) { return i.value("amount", 0) == 120; }));
  xdotool("click 1");
  EXPECT_TRUE(await_kind("mouse_button",
                         [](const json& i) { return i.value("action", "") == "press" && i.value("button", 0) == 1; }));
  EXPECT_TRUE(await_kind(
      "mouse_button", [](const json& i) { return i.value("action", "") == "release" && i.value("button", 0) == 1; }));
  EXPECT_EQ(call("stream_stop")["ok"], nullptr);
}

TEST_F(PointerStream, FullScreenSendsRelativeMotion) {
  ASSERT_NO_FATAL_FAILURE(go_live());
  ASSERT_EQ(call("stream_set_fullscreen", json{{"active", true}})["ok"], true);
  // Relative mode follows the window's focus; the motion goes out once it is applied.
  std::optional<json> moved;
  for (int attempt = 0; attempt < 40 && !moved; ++attempt) {
    xdotool("mousemove_relative -- 7 -3");
    moved = await_input(
        [](const json& i) {
          return i.value("kind", "") == "mouse_move" && (i.value("dx", 0) != 0 || i.value("dy", 0) != 0);
        },
        1s);
  }
  ASSERT_TRUE(moved) << "no relative motion in the host's log:\n" << inputs_text() << page_.log_text();
  for (const auto& input : host_inputs(host_log_)) {
    EXPECT_NE(input.value("kind", ""), "mouse_position") << "full screen sent an absolute position";
  }
  EXPECT_EQ(call("stream_stop")["ok"], nullptr);
}

TEST_F(PointerStream, AVirtualControllerReachesTheHostAndTheHostsRumbleReachesIt) {
  const json rect = {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}};
  ASSERT_EQ(call("stream_set_surface", json{{"rect", rect}})["ok"], nullptr);
  ASSERT_NO_FATAL_FAILURE(go_live());
  // A controller that arrives while the surface exists becomes its slot 0.
  ASSERT_TRUE(page_.await_log("child X11 window", kSeeLimit));
  const json attached = call("test_pad_attach");
  ASSERT_TRUE(attached.contains("ok")) << attached.dump();
  const std::uint32_t pad = attached["ok"]["instanceId"];

  EXPECT_TRUE(await_kind("controller_arrival", [](const json& i) {
    return i.value("controller", -1) == 0 && i.value("buttons", "") == "0x003ff7ff" &&
           i.value("capabilities", "") == "0x0003" && i.value("type", -1) == 0;
  }));

  ASSERT_EQ(call("test_pad_set", json{{"instanceId", pad}, {"button", 0}, {"pressed", true}})["ok"], nullptr);
  EXPECT_TRUE(await_kind("controller", [](const json& i) {
    return i.value("buttons", "") == "0x00001000" && i.value("active_mask", "") == "0x0001";
  }));
  // Inside the dead zone the stick rests; the -32768 edge of Y is sent as 32767, up positive.
  ASSERT_EQ(call("test_pad_set", json{{"instanceId", pad}, {"axis", 0}, {"value", 1499}})["ok"], nullptr);
  ASSERT_EQ(call("test_pad_set", json{{"instanceId", pad}, {"axis", 1}, {"value", -32768}})["ok"], nullptr);
  EXPECT_TRUE(await_kind("controller",
                         [](const json& i) { return i.value("left_x", 1) == 0 && i.value("left_y", 0) == 32767; }));
  ASSERT_EQ(call("test_pad_set", json{{"instanceId", pad}, {"axis", 0}, {"value", -1500}})["ok"], nullptr);
  EXPECT_TRUE(await_kind("controller", [](const json& i) { return i.value("left_x", 0) == -1500; }));

  ASSERT_TRUE(host_http("stream_command=rumble%200%201000%202000"));
  const json running = await_rumble(pad, [](const json& r) { return r.value("low", 0) == 1000; });
  EXPECT_EQ(running.value("low", 0), 1000) << running.dump();
  EXPECT_EQ(running.value("high", 0), 2000) << running.dump();

  // The scope View takes the controllers away from the host, and with them its rumble; back in
  // Full the controller is announced again and the host's next rumble reaches it.
  ASSERT_TRUE(call("stream_set_input_scope", json{{"scope", "view"}}).contains("ok"));
  const json silenced = await_rumble(
      pad, [](const json& r) { return r.value("low", 1) == 0; }, kStopLimit);
  EXPECT_EQ(silenced.value("low", 1), 0) << silenced.dump();
  EXPECT_EQ(silenced.value("high", 1), 0) << silenced.dump();
  const std::size_t arrivals_before = count_kind("controller_arrival");
  ASSERT_TRUE(call("stream_set_input_scope", json{{"scope", "full"}}).contains("ok"));
  EXPECT_TRUE(await_input([&](const json&) { return count_kind("controller_arrival") > arrivals_before; }));
  ASSERT_TRUE(host_http("stream_command=rumble%200%203000%204000"));
  EXPECT_EQ(await_rumble(pad, [](const json& r) { return r.value("low", 0) == 3000; }).value("low", 0), 3000);

  EXPECT_EQ(call("stream_stop")["ok"], nullptr);
  const json stopped = await_rumble(
      pad, [](const json& r) { return r.value("low", 1) == 0; }, kStopLimit);
  EXPECT_EQ(stopped.value("low", 1), 0) << stopped.dump();
  EXPECT_EQ(stopped.value("high", 1), 0) << stopped.dump();
}

}  // namespace
