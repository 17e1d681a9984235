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

#include "cmd_process.h"
#include "http/client/transport.hpp"
#include "python_host.hpp"
#include "test_support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_window_search.h"
#include <X11/Xutil.h>

namespace {

using halvex::testing::PythonHost;
using nlohmann::json;
using orvane::cmd::testing::CmdProcess;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 120s;
constexpr auto kSeeLimit = 60s;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Pictures pass through studio-range YUV and back, so colours come out a little off.
bool near(const Rgb& seen, const Rgb& wanted) {
  constexpr int kTolerance = 40;
  return std::abs(seen.r - wanted.r) <= kTolerance && std::abs(seen.g - wanted.g) <= kTolerance &&
         std::abs(seen.b - wanted.b) <= kTolerance;
}

std::string text_of(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // The mapped surface window's place on the screen, once there is one.
  std::optional<ScreenRect> surface() {
    auto window = orvane::e2e::find_window_by_class(display_, DefaultRootWindow(display_), "OrvaneStreamSurface");
    if (!window) return std::nullopt;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, *window, &attrs) == 0 || attrs.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return ScreenRect{x, y, attrs.width, attrs.height};
  }
  Rgb pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1000, -1000, -1000};
    const unsigned long p = XGetPixel(image, 0, 0);
    Rgb out{static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
            static_cast<int>(p & image->blue_mask)};
    XDestroyImage(image);
    return out;
  }

 private:
  Display* display_;
};

// orvane-cmd in windowed mode, read line by line.
class WindowedPage {
 public:
  WindowedPage() : cmd_({{"SDL_RENDER_DRIVER", "software"}}, std::nullopt, {"--window"}) {}
  int send(const std::string& command, const json& args = json::object()) {
    const int id = next_id_++;
    cmd_.send(json{{"id", id}, {"cmd", command}, {"args", args}});
    return id;
  }
  json call(const std::string& command, const json& args = json::object()) {
    return cmd_.await_answer(send(command, args), kSeeLimit);
  }
  // Starts a stream and enters the PIN the pairing shows on the host; the start's answer line.
  json pair_and_go_live(const PythonHost& host, const json& target) {
    const int id = send("stream_start", json{{"target", target}});
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = cmd_.next_line(5s);
      if (!line) continue;
      if (line->value("id", json()) == id) return *line;
      if (line->value("event", "") == "stream:phase" && (*line)["payload"].value("phase", "") == "pairing") {
        const std::string pin = (*line)["payload"]["pin"];
        EXPECT_TRUE(halvex::HostHttpClient()
                        .get_body("http://127.0.0.1:" + std::to_string(host.http_port()) + "/_standin?enter_pin=" + pin,
                                  "control")
                        .has_value());
      }
    }
    return json{{"timeout", id}};
  }

 private:
  CmdProcess cmd_;
  int next_id_ = 1;
};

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
  Screen screen;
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
