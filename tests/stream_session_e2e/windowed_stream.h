#pragma once
// For the end-to-end tests of the stream on screen: orvane-cmd with its real main window, the
// screen under the X server read back, and the stand-in host's event log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd_process.h"
#include "http/client/transport.hpp"
#include "python_host.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::e2e {

using halvex::testing::PythonHost;
using nlohmann::json;
using orvane::cmd::testing::CmdProcess;

inline constexpr auto kStartLimit = std::chrono::seconds(120);
inline constexpr auto kSeeLimit = std::chrono::seconds(60);

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Pictures pass through studio-range YUV and back, so colours come out a little off.
inline bool near(const Rgb& seen, const Rgb& wanted) {
  constexpr int kTolerance = 40;
  return std::abs(seen.r - wanted.r) <= kTolerance && std::abs(seen.g - wanted.g) <= kTolerance &&
         std::abs(seen.b - wanted.b) <= kTolerance;
}

inline std::string text_of(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The program's window of this class, searched below `under`.
inline std::optional<Window> find_by_class(Display* display, Window under, const std::string& name) {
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

class ScreenReader {
 public:
  // The program's windows come and go between two requests about them: errors are answers here.
  ScreenReader() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~ScreenReader() {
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
  // The top-level window at a point of the screen, if any.
  std::optional<Window> toplevel_at(int x, int y) {
    int wx = 0, wy = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display_);
    if (!XTranslateCoordinates(display_, root, root, x, y, &wx, &wy, &child) || child == 0) return std::nullopt;
    return child;
  }
  // A window's width, 0 when it is not viewable.
  int viewable_width(Window window) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, window, &attrs) == 0 || attrs.map_state != IsViewable) return 0;
    return attrs.width;
  }
  // How many viewable windows straight below the root cover the whole screen.
  int full_screen_windows() {
    const int width = screen_width();
    const int height = screen_height();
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
  int screen_width() { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screen_height() { return DisplayHeight(display_, DefaultScreen(display_)); }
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      last = probe();
    }
    return last;
  }
  // The "stream:hotkey" words seen so far, in order.
  std::vector<std::string> hotkeys() const {
    std::vector<std::string> words;
    for (const auto& event : early_events_) {
      if (event.value("event", "") == "stream:hotkey" && event["payload"].is_string())
        words.push_back(event["payload"]);
    }
    for (const auto& event : cmd_.events()) {
      if (event.value("event", "") == "stream:hotkey" && event["payload"].is_string())
        words.push_back(event["payload"]);
    }
    return words;
  }
  // Waits until a "stream:hotkey" event with this word arrives.
  bool await_hotkey(const std::string& word, std::chrono::milliseconds limit) {
    return await_event("stream:hotkey", json(word), limit);
  }
  // Waits until the page received this event with this payload; whether it did.
  bool await_event(const std::string& name, const json& payload, std::chrono::milliseconds limit = kSeeLimit) {
    auto matches = [&](const json& e) { return e.value("event", "") == name && e.value("payload", json()) == payload; };
    if (std::any_of(early_events_.begin(), early_events_.end(), matches)) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; seen_events_ < cmd_.events().size(); ++seen_events_) {
        if (matches(cmd_.events()[seen_events_])) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      cmd_.await_event("", std::chrono::milliseconds(200));  // no event has an empty name: reads lines a while
    }
  }
  // Waits for the first "stream:phase" event of this kind; its payload, or null when none came.
  json await_phase(const std::string& phase, std::chrono::milliseconds limit = kSeeLimit) {
    auto payload_of = [&](const json& e) {
      const json payload = e.value("payload", json());
      return e.value("event", "") == "stream:phase" && payload.is_object() && payload.value("phase", "") == phase
                 ? payload
                 : json();
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& e : early_events_)
        if (auto p = payload_of(e); !p.is_null()) return p;
      for (const auto& e : cmd_.events())
        if (auto p = payload_of(e); !p.is_null()) return p;
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      cmd_.await_event("", std::chrono::milliseconds(200));  // no event has an empty name: reads lines a while
    }
  }
  bool await_log(const std::string& text, std::chrono::milliseconds limit = kSeeLimit) const {
    return cmd_.await_log(text, limit);
  }
  std::string log_text() const { return cmd_.log_text(); }
  pid_t pid() const { return cmd_.pid(); }
  // Starts a stream and enters the PIN the pairing shows on the host; the start's answer line.
  json pair_and_go_live(const PythonHost& host, const json& target) {
    const int id = send("stream_start", json{{"target", target}});
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = cmd_.next_line(std::chrono::seconds(5));
      if (!line) continue;
      if (line->value("id", json()) == id) return *line;
      if (line->contains("event")) early_events_.push_back(*line);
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
  std::size_t seen_events_ = 0;
  std::vector<json> early_events_;  // events read while a stream started
};

}  // namespace orvane::e2e
