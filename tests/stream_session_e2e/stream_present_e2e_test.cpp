// The live stream on screen: orvane-cmd with its real main window, a stream of the stand-in host's
// four-quadrant pattern, the surface over a rectangle of the window, and the screen read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"
#include "windowed_stream.h"

namespace {

using halvex::testing::PythonHost;
using nlohmann::json;
using namespace orvane::e2e;
using namespace std::chrono_literals;

size_t frames_sent(const std::string& log_path) {
  std::ifstream in(log_path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("ev", "") == "video_frame") ++n;
  }
  return n;
}

TEST(StreamPresentE2E, TheQuadrantsAppearInTheSurfaceAndNearlyEveryFrameIsDecoded) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok()) << "needs an X server";
  test_support::TempDir dir("present-e2e");
  const std::string host_log = (dir / "stream-host.log").string();
  PythonHost host({"--pin-from-control", "--stream-host", STANDIN_STREAM_HOST, "--stream-host-arg=--max-seconds",
                   "--stream-host-arg=100", "--stream-host-arg=--media", "--stream-host-arg=real",
                   "--stream-host-arg=--log", "--stream-host-arg=" + host_log});
  ASSERT_TRUE(host.ok()) << host.start_error();

  WindowedPage page;
  const json rect = {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}};
  ASSERT_EQ(page.call("stream_set_surface", json{{"rect", rect}})["ok"], nullptr);
  const json target = {
      {"host", "127.0.0.1"}, {"port", host.http_port()}, {"width", 1280}, {"height", 720}, {"fps", 30}};
  ASSERT_EQ(page.pair_and_go_live(host, target)["ok"], nullptr);

  // 1280x720 in 960x540 keeps its shape: the picture fills the rectangle, each quadrant a quarter.
  struct Quadrant {
    const char* name;
    double fx, fy;  // the quadrant's centre, as a share of the rectangle
    Rgb colour;
  };
  const std::vector<Quadrant> quadrants = {{"red, top left", 0.25, 0.25, {255, 0, 0}},
                                           {"green, top right", 0.75, 0.25, {0, 255, 0}},
                                           {"blue, bottom left", 0.25, 0.75, {0, 0, 255}},
                                           {"white, bottom right", 0.75, 0.75, {255, 255, 255}}};
  std::optional<ScreenRect> surface;
  auto all_seen = [&] {
    surface = screen.surface();
    if (!surface) return false;
    for (const auto& q : quadrants) {
      if (!near(screen.pixel(surface->x + static_cast<int>(q.fx * surface->width),
                             surface->y + static_cast<int>(q.fy * surface->height)),
                q.colour))
        return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!all_seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(surface.has_value()) << "no mapped surface window";
  EXPECT_EQ(surface->width, 960);
  EXPECT_EQ(surface->height, 540);
  for (const auto& q : quadrants) {
    const Rgb seen = screen.pixel(surface->x + static_cast<int>(q.fx * surface->width),
                                  surface->y + static_cast<int>(q.fy * surface->height));
    EXPECT_TRUE(near(seen, q.colour)) << q.name << ": " << text_of(seen);
  }

  // Over a few seconds of stream (four at 30 frames a second), nearly every frame the host sent was
  // decoded.
  constexpr size_t kWatchedFrames = 120;
  const auto watch_limit = std::chrono::steady_clock::now() + kSeeLimit;
  while (frames_sent(host_log) < kWatchedFrames && std::chrono::steady_clock::now() < watch_limit)
    std::this_thread::sleep_for(100ms);
  const json metrics = page.call("stream_metrics")["ok"];
  const size_t sent = frames_sent(host_log);
  const auto decoded = metrics["frames"]["decoded"].get<std::uint64_t>();
  ASSERT_GE(sent, kWatchedFrames);
  EXPECT_GE(static_cast<double>(decoded), 0.9 * static_cast<double>(sent)) << decoded << " of " << sent;
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
}

}  // namespace
