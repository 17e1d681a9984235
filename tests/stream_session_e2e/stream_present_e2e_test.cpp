// The live stream on screen: orvane-cmd with its real main window, a stream of the stand-in host's
// four-quadrant pattern, the surface over a rectangle of the window, and the screen read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd_process.h"
#include "http/client/transport.hpp"
#include "private_x_server.h"
#include "python_host.hpp"
#include "test_support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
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

// The program's window of this class, searched below `under`.
std::optional<Window> find_by_class(Display* display, Window under, const std::string& name) {
  XClassHint hint{};
  if (XGetClassHint(display, under, &hint) != 0) {
    const bool match = hint.res_class != nullptr && name == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return under;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_by_class(display, children[i], name);
  if (children) XFree(children);
  return found;
}

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class Screen {
 public:
  // The program's windows come and go between two requests about them: errors are answers here.
  Screen() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // The surface window's place inside its parent and whether it is mapped, once there is one.
  std::optional<std::pair<ScreenRect, bool>> surface_placement() {
    auto window = find_by_class(display_, DefaultRootWindow(display_), "OrvaneStreamSurface");
    if (!window) return std::nullopt;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, *window, &attrs) == 0) return std::nullopt;
    return std::pair{ScreenRect{attrs.x, attrs.y, attrs.width, attrs.height}, attrs.map_state != IsUnmapped};
  }
  // The mapped surface window's place on the screen, once there is one.
  std::optional<ScreenRect> surface() {
    auto window = find_by_class(display_, DefaultRootWindow(display_), "OrvaneStreamSurface");
    if (!window) return std::nullopt;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, *window, &attrs) == 0 || attrs.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return ScreenRect{x, y, attrs.width, attrs.height};
  }
  // How many viewable windows straight below the root cover the whole screen.
  int full_screen_windows() {
    const int width = DisplayWidth(display_, DefaultScreen(display_));
    const int height = DisplayHeight(display_, DefaultScreen(display_));
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    int covering = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(display_, children[i], &attrs) == 0 || attrs.map_state != IsViewable) continue;
      if (attrs.x == 0 && attrs.y == 0 && attrs.width == width && attrs.height == height) ++covering;
    }
    if (children) XFree(children);
    return covering;
  }
  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }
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
  // A raw-body command: the body is read from a file.
  json call_raw(const std::string& command, const json& headers, const std::string& body_file) {
    const int id = next_id_++;
    cmd_.send(json{{"id", id}, {"cmd", command}, {"headers", headers}, {"bodyFile", body_file}});
    return cmd_.await_answer(id, kSeeLimit);
  }
  // The presenter's and the main window's counts (orvane-cmd's test-only probe).
  json probe() { return call("test_presenter_probe")["ok"]; }
  // Polls the probe until `done` holds for it; the last probe.
  template <typename Done>
  json probe_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
    json last = probe();
    while (!done(last) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      last = probe();
    }
    return last;
  }
  // The "stream:hotkey" words seen so far, in order.
  std::vector<std::string> hotkeys() const {
    std::vector<std::string> words;
    for (const auto& event : cmd_.events()) {
      if (event.value("event", "") == "stream:hotkey" && event["payload"].is_string())
        words.push_back(event["payload"]);
    }
    return words;
  }
  // Reads output lines until a "stream:hotkey" event with this word arrives.
  bool await_hotkey(const std::string& word, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = cmd_.next_line(1s);
      if (line && line->value("event", "") == "stream:hotkey" && (*line)["payload"] == word) return true;
    }
    return false;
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

TEST(StreamPresentE2E, TheQuadrantsAppearInTheSurfaceAndNearlyEveryFrameIsDecodedAndPresented) {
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
  // decoded, and, from the moment the picture was on screen, presented.
  constexpr size_t kWatchedFrames = 120;
  const size_t sent_when_shown = frames_sent(host_log);
  const auto presented_when_shown = page.probe()["presented"].get<std::uint64_t>();
  const auto watch_limit = std::chrono::steady_clock::now() + kSeeLimit;
  while (frames_sent(host_log) < sent_when_shown + kWatchedFrames && std::chrono::steady_clock::now() < watch_limit)
    std::this_thread::sleep_for(100ms);
  const size_t sent = frames_sent(host_log);
  const json metrics = page.call("stream_metrics")["ok"];
  const auto presented = page.probe()["presented"].get<std::uint64_t>() - presented_when_shown;
  const auto decoded = metrics["frames"]["decoded"].get<std::uint64_t>();
  ASSERT_GE(sent, sent_when_shown + kWatchedFrames);
  EXPECT_GE(static_cast<double>(decoded), 0.9 * static_cast<double>(sent)) << decoded << " of " << sent;
  const size_t sent_while_shown = sent - sent_when_shown;
  EXPECT_GE(static_cast<double>(presented), 0.9 * static_cast<double>(sent_while_shown))
      << presented << " of " << sent_while_shown;
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
}

// Runs xdotool with these arguments; whether it succeeded.
bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(StreamPresentE2E, KeysTypedOverTheSurfaceReachItAndNotTheMainWindowAndFullScreenCoversTheScreen) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  // The pointer and the keyboard are the X server's: an X server of its own keeps other tests'
  // windows from taking them.
  orvane::testing::PrivateXServer x_server("1920x1080x24");
  ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x_server.display().c_str(), 1);
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "needs an X server";
  test_support::TempDir dir("present-e2e-focus");
  PythonHost host({"--pin-from-control", "--stream-host", STANDIN_STREAM_HOST, "--stream-host-arg=--max-seconds",
                   "--stream-host-arg=100", "--stream-host-arg=--media", "--stream-host-arg=real"});
  ASSERT_TRUE(host.ok()) << host.start_error();

  WindowedPage page;
  // Preparing makes the child of the surface's class at exactly the rectangle, unmapped; showing
  // maps it; an empty side is refused.
  const json rect = {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}};
  ASSERT_EQ(page.call("stream_prepare_surface", json{{"rect", rect}})["ok"], nullptr);
  auto placed = screen.surface_placement();
  ASSERT_TRUE(placed.has_value()) << "no window of class OrvaneStreamSurface";
  EXPECT_EQ(placed->first.x, 97);
  EXPECT_EQ(placed->first.y, 180);
  EXPECT_EQ(placed->first.width, 960);
  EXPECT_EQ(placed->first.height, 540);
  EXPECT_FALSE(placed->second) << "a prepared surface is mapped";
  EXPECT_EQ(page.call("stream_set_surface", json{{"rect", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}}})["err"],
            "geçersiz yüzey ölçüsü");
  ASSERT_EQ(page.call("stream_set_surface", json{{"rect", rect}})["ok"], nullptr);
  placed = screen.surface_placement();
  ASSERT_TRUE(placed.has_value());
  EXPECT_TRUE(placed->second) << "a shown surface is not mapped";
  const json target = {
      {"host", "127.0.0.1"}, {"port", host.http_port()}, {"width", 1280}, {"height", 720}, {"fps", 30}};
  ASSERT_EQ(page.pair_and_go_live(host, target)["ok"], nullptr);
  std::optional<ScreenRect> surface;
  const auto deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!(surface = screen.surface()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(surface.has_value()) << "no mapped surface window";

  // Over the main window beside the surface, keys go to the main window (where the page would be).
  // The surface may have taken the focus when it was mapped under the pointer; it gives it back
  // at the tick that reads the pointer's leaving.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(surface->x - 40) + " " + std::to_string(surface->y - 40)));
  json counts = page.probe_until([](const json& c) { return c["surfaceFocused"] == false; });
  ASSERT_EQ(counts["surfaceFocused"], false) << counts.dump();
  ASSERT_TRUE(xdotool("key a"));
  counts = page.probe_until([](const json& c) { return c["mainWindowKeys"] == 1; });
  ASSERT_EQ(counts["mainWindowKeys"], 1) << counts.dump();
  const auto surface_keys = counts["surfaceKeyDowns"].get<std::uint32_t>();

  // The pointer over the surface gives it the focus; keys typed then reach it alone.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(surface->x + surface->width / 2) + " " +
                      std::to_string(surface->y + surface->height / 2)));
  counts = page.probe_until([](const json& c) { return c["surfaceFocused"] == true; });
  ASSERT_EQ(counts["surfaceFocused"], true) << counts.dump();
  ASSERT_TRUE(xdotool("key b c d"));
  counts = page.probe_until([&](const json& c) { return c["surfaceKeyDowns"] == surface_keys + 3; });
  EXPECT_EQ(counts["surfaceKeyDowns"], surface_keys + 3) << counts.dump();
  EXPECT_EQ(counts["mainWindowKeys"], 1) << "keys typed over the surface reached the main window";

  // Full screen: one window covers the whole screen with the stream's picture, told to the page once.
  const size_t words_before = page.hotkeys().size();
  ASSERT_EQ(page.call("stream_set_fullscreen", json{{"active", true}})["ok"], true);
  ASSERT_EQ(page.call("stream_set_fullscreen", json{{"active", true}})["ok"], true);
  const std::vector<Rgb> quadrant_colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  auto picture_shown = [&] {
    if (screen.full_screen_windows() != 1) return false;
    for (int q = 0; q < 4; ++q) {
      const int x = screen.width() / 4 + (q % 2) * screen.width() / 2;
      const int y = screen.height() / 4 + (q / 2) * screen.height() / 2;
      if (!near(screen.pixel(x, y), quadrant_colours[q])) return false;
    }
    return true;
  };
  const auto full_deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!picture_shown() && std::chrono::steady_clock::now() < full_deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(picture_shown()) << screen.full_screen_windows() << " windows cover the screen";
  const auto words = page.hotkeys();
  ASSERT_EQ(words.size(), words_before + 1);
  EXPECT_EQ(words.back(), "fullscreen:on");

  // An opaque 200 x 40 magenta overlay, centred 3 % below the top.
  const std::string overlay_file = (dir / "overlay.rgba").string();
  {
    std::ofstream out(overlay_file, std::ios::binary);
    for (int i = 0; i < 200 * 40; ++i) out.write("\xff\x00\xff\xff", 4);
  }
  ASSERT_EQ(page.call_raw("stream_set_overlay", json{{"x-width", "200"}, {"x-height", "40"}}, overlay_file)["ok"],
            nullptr);
  const int overlay_x = (screen.width() - 200) / 2;
  const int overlay_y = static_cast<int>(static_cast<float>(screen.height()) * 0.03F);
  auto overlay_shown = [&] {
    return near(screen.pixel(overlay_x + 2, overlay_y + 2), {255, 0, 255}) &&
           near(screen.pixel(overlay_x + 197, overlay_y + 37), {255, 0, 255}) &&
           !near(screen.pixel(overlay_x - 3, overlay_y + 20), {255, 0, 255}) &&
           !near(screen.pixel(overlay_x + 100, overlay_y + 43), {255, 0, 255});
  };
  const auto overlay_deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!overlay_shown() && std::chrono::steady_clock::now() < overlay_deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(overlay_shown()) << text_of(screen.pixel(overlay_x + 2, overlay_y + 2));

  // A held stop keeps the window (black, with the overlay); with no new stream the hold ends it
  // and leaves no window behind.
  ASSERT_EQ(page.call("stream_hold_fullscreen")["ok"], true);
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
  EXPECT_EQ(screen.full_screen_windows(), 1) << "the held stop closed the full-screen window";
  auto held_black = [&] {
    return near(screen.pixel(screen.width() / 4, screen.height() * 3 / 8), {0, 0, 0}) && overlay_shown();
  };
  const auto black_deadline = std::chrono::steady_clock::now() + 5s;
  while (!held_black() && std::chrono::steady_clock::now() < black_deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(held_black()) << text_of(screen.pixel(screen.width() / 4, screen.height() * 3 / 8));
  ASSERT_TRUE(page.await_hotkey("fullscreen:off", 30s)) << "the hold did not end";
  const auto gone_deadline = std::chrono::steady_clock::now() + 10s;
  while (screen.full_screen_windows() != 0 && std::chrono::steady_clock::now() < gone_deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(screen.full_screen_windows(), 0);
}

}  // namespace
