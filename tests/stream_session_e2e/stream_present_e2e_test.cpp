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

#include "session_end/tests/private_x_server.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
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

TEST(StreamPresentE2E, TheQuadrantsAppearInTheSurfaceAndEveryFrameIsDecodedAndPresented) {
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

  // Over a few seconds of stream (four at 30 frames a second), every frame the host sent reaches
  // the decoder and is decoded, and, from the moment the picture was on screen, each decoded
  // picture is presented. A loaded machine may fall behind the host: the core then drops the
  // queued frames up to a key frame, which it logs and which leaves gaps in the frame numbers, and
  // the presenter skips the pictures the decoder replaced before a tick could take them, which the
  // frame slot counts. Only such frames may be lost; the decoder itself fails on none. How soon
  // the frames come through depends on the machine, so each count is awaited rather than read once.
  constexpr size_t kWatchedFrames = 120;
  const size_t sent_when_shown = frames_sent(host_log);
  const json probe_when_shown = page.probe();
  const auto decoded_when_shown = page.call("stream_metrics")["ok"]["frames"]["decoded"].get<std::uint64_t>();
  const auto watch_limit = std::chrono::steady_clock::now() + kSeeLimit;
  while (frames_sent(host_log) < sent_when_shown + kWatchedFrames && std::chrono::steady_clock::now() < watch_limit)
    std::this_thread::sleep_for(100ms);
  const size_t sent = frames_sent(host_log);
  ASSERT_GE(sent, sent_when_shown + kWatchedFrames);
  // The frames still on their way when `sent` was read are awaited: decoded, or skipped behind.
  json frames = page.call("stream_metrics")["ok"]["frames"];
  auto accounted = [&] { return frames["decoded"].get<std::uint64_t>() + frames["missing"].get<std::uint64_t>(); };
  test_support::wait_until(
      [&] {
        frames = page.call("stream_metrics")["ok"]["frames"];
        return accounted() >= sent;
      },
      kSeeLimit, 50ms);
  const auto decoded = frames["decoded"].get<std::uint64_t>();
  const auto missing = frames["missing"].get<std::uint64_t>();
  EXPECT_GE(decoded + missing, sent) << decoded << " decoded and " << missing << " skipped, of " << sent << " sent";
  EXPECT_EQ(frames["dropped_in_decoder"], 0) << frames.dump();
  EXPECT_EQ(frames["dropped_awaiting_idr"], 0) << frames.dump();
  if (missing > 0) {
    EXPECT_NE(page.log_text().find("Video decode unit queue overflow"), std::string::npos)
        << missing << " frames never reached the decoder and the core logged no fall behind";
  }
  EXPECT_GT(decoded, decoded_when_shown) << "no frame was decoded while the picture was shown";

  // Each picture decoded while shown is presented or replaced before a tick; the newest one may
  // still wait for its tick, so the counts are awaited.
  const auto decoded_while_shown = decoded - decoded_when_shown;
  json probe_after = page.probe();
  auto shown_or_replaced = [&] {
    return probe_after["presented"].get<std::uint64_t>() - probe_when_shown["presented"].get<std::uint64_t>() +
           probe_after["superseded"].get<std::uint64_t>() - probe_when_shown["superseded"].get<std::uint64_t>();
  };
  test_support::wait_until(
      [&] {
        probe_after = page.probe();
        return shown_or_replaced() >= decoded_while_shown;
      },
      kSeeLimit, 50ms);
  const auto presented =
      probe_after["presented"].get<std::uint64_t>() - probe_when_shown["presented"].get<std::uint64_t>();
  EXPECT_GE(shown_or_replaced(), decoded_while_shown)
      << presented << " presented of " << decoded_while_shown << " decoded while shown, "
      << shown_or_replaced() - presented << " replaced before a tick";
  EXPECT_GT(presented, 0U) << "no picture was presented while shown";
  EXPECT_EQ(page.call("stream_stop")["ok"], nullptr);
}

// The page's rectangles are signed 32-bit, X windows' corners signed 16-bit and sides unsigned
// 16-bit: what X cannot hold is refused, before any window is made and after, and the child keeps
// its place; the largest rectangle X can hold is placed as given.
TEST(StreamPresentE2E, RectanglesTheWindowSystemCannotHoldAreRefusedAndTheProgramGoesOn) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok()) << "needs an X server";
  WindowedPage page;
  struct Refused {
    json rect;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {{{"x", 0}, {"y", 0}, {"width", 65536}, {"height", 100}}, "geçersiz yüzey ölçüsü"},
      {{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 131072}}, "geçersiz yüzey ölçüsü"},
      {{{"x", 0}, {"y", 0}, {"width", 70000}, {"height", 100}}, "geçersiz yüzey ölçüsü"},
      {{{"x", 2147483647}, {"y", 0}, {"width", 100}, {"height", 100}}, "geçersiz yüzey konumu"},
      {{{"x", 0}, {"y", -32769}, {"width", 100}, {"height", 100}}, "geçersiz yüzey konumu"},
  };
  auto refuse_all = [&] {
    for (const auto& r : refused) {
      for (const char* command : {"stream_prepare_surface", "stream_set_surface"}) {
        EXPECT_EQ(page.call(command, json{{"rect", r.rect}})["err"], r.text) << command << " " << r.rect;
      }
    }
  };
  refuse_all();
  EXPECT_FALSE(screen.surface_placement().has_value()) << "a refused rectangle made the surface window";

  const json largest = {{"x", -32768}, {"y", 32767}, {"width", 65535}, {"height", 65535}};
  ASSERT_EQ(page.call("stream_prepare_surface", json{{"rect", largest}})["ok"], nullptr);
  refuse_all();
  const auto placement = screen.surface_placement();
  ASSERT_TRUE(placement.has_value());
  EXPECT_EQ((std::vector{placement->first.x, placement->first.y, placement->first.width, placement->first.height}),
            (std::vector{-32768, 32767, 65535, 65535}));
  EXPECT_FALSE(placement->second) << "a refused placement showed the surface";
  EXPECT_EQ(page.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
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
  ScreenReader screen;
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
      const int x = screen.screen_width() / 4 + (q % 2) * screen.screen_width() / 2;
      const int y = screen.screen_height() / 4 + (q / 2) * screen.screen_height() / 2;
      if (!near(screen.pixel(x, y), quadrant_colours[q])) return false;
    }
    return true;
  };
  const auto full_deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!picture_shown() && std::chrono::steady_clock::now() < full_deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(picture_shown()) << screen.full_screen_windows() << " windows cover the screen";
  // The word may still be on its way when the picture is seen.
  ASSERT_TRUE(page.await_hotkey("fullscreen:on", kSeeLimit));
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
  const int overlay_x = (screen.screen_width() - 200) / 2;
  const int overlay_y = static_cast<int>(static_cast<float>(screen.screen_height()) * 0.03F);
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
  // The stream stopped while full screen was on, and the page is told so.
  const json stopped = page.await_phase("stopped");
  ASSERT_TRUE(stopped.is_object()) << "no stopped phase";
  EXPECT_EQ(stopped["fullscreen"], true) << stopped.dump();
  EXPECT_EQ(screen.full_screen_windows(), 1) << "the held stop closed the full-screen window";
  auto held_black = [&] {
    return near(screen.pixel(screen.screen_width() / 4, screen.screen_height() * 3 / 8), {0, 0, 0}) && overlay_shown();
  };
  // Black can only be seen while the hold keeps the window.
  const auto black_deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (!held_black() && screen.full_screen_windows() == 1 && std::chrono::steady_clock::now() < black_deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(held_black()) << text_of(screen.pixel(screen.screen_width() / 4, screen.screen_height() * 3 / 8));
  ASSERT_TRUE(page.await_hotkey("fullscreen:off", kSeeLimit)) << "the hold did not end";
  const auto gone_deadline = std::chrono::steady_clock::now() + kSeeLimit;
  while (screen.full_screen_windows() != 0 && std::chrono::steady_clock::now() < gone_deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(screen.full_screen_windows(), 0);
}

}  // namespace
