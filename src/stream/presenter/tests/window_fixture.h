#pragma once
// A real GTK main window (1154 x 900, "Orvane", no web view) on the test's X display, holding the
// real presenter, surface window and hold, with frames published by the test: four coloured
// quadrants, so a capture of the screen shows what was drawn where.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/hold/fullscreen_hold.h"
#include "stream/presenter/presenter.h"
#include "stream/surface/embedded_target.h"
#include "stream/surface/surface_window.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter::testing {

struct Rgb {
  int r, g, b;
};

// The quadrants' colours in limited-range BT.601 YUV and the RGB they stand for.
struct Quadrant {
  std::uint8_t y, u, v;
  Rgb rgb;
};
inline constexpr Quadrant kQuadrants[4] = {
    {81, 90, 240, {255, 0, 0}},        // top left: red
    {145, 54, 34, {0, 255, 0}},        // top right: green
    {41, 240, 110, {0, 0, 255}},       // bottom left: blue
    {235, 128, 128, {255, 255, 255}},  // bottom right: white
};

inline bool near(const Rgb& seen, const Rgb& wanted, int tolerance = 40) {
  return std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
         std::abs(seen.b - wanted.b) <= tolerance;
}

inline std::shared_ptr<const DecodedFrame> quadrant_frame(int width, int height, std::int64_t timestamp) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Quadrant& q = kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      frame->data[0][y * frame->linesize[0] + x] = q.y;
      if (x % 2 == 0 && y % 2 == 0) {
        frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = q.u;
        frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = q.v;
      }
    }
  }
  return std::make_shared<const DecodedFrame>(frame, timestamp, PixelLayout::I420);
}

// The same quadrants as NV12, chroma interleaved; odd sides keep their last chroma row and column.
inline std::shared_ptr<const DecodedFrame> quadrant_nv12_frame(int width, int height, std::int64_t timestamp) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  auto quadrant = [&](int x, int y) -> const Quadrant& {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = quadrant(x, y).y;
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      frame->data[1][y * frame->linesize[1] + 2 * x] = quadrant(2 * x, 2 * y).u;
      frame->data[1][y * frame->linesize[1] + 2 * x + 1] = quadrant(2 * x, 2 * y).v;
    }
  }
  return std::make_shared<const DecodedFrame>(frame, timestamp, PixelLayout::Nv12);
}

class PresenterWindowFixture : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    start_private_display();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display to open a window on";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Orvane");
    gtk_window_set_default_size(GTK_WINDOW(window_), 1154, 900);
    gtk_widget_show_all(window_);
    while (!gtk_widget_get_mapped(window_)) gtk_main_iteration();
    settle();
    display_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    parent_ = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
    surface_window_ = std::make_unique<surface::SurfaceWindow>(display_, targets_);
    PresenterLinks links;
    links.live = [this] { return live_; };
    links.overlay = [this] { return overlay_; };
    links.screenshot_sink = [this](std::span<const std::uint8_t> dib) -> std::optional<std::string> {
      if (!screenshot_sink_) return std::string("no sink");
      return screenshot_sink_(dib);
    };
    links.vsync_wanted = [this] { return vsync_; };
    presenter_ = std::make_unique<Presenter>(clock_, std::move(links), hold_, targets_, surface_window_.get(), frames_);
  }

  void TearDown() override {
    presenter_.reset();
    surface_window_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    settle();
    if (xvfb_pid_ > 0) {
      kill(xvfb_pid_, SIGTERM);
      waitpid(xvfb_pid_, nullptr, 0);
    }
  }

  // The screen checks read the root window, so each case gets an X server of its own where no
  // other test's window can overlap. Xvfb writes its display number once it accepts clients.
  void start_private_display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_pid_ = fork();
    if (xvfb_pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return;  // no Xvfb: the shared display, if any, is used
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  // Lets GTK and the X server finish what is queued.
  void settle() {
    if (display_ != nullptr) XSync(display_, False);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  void ticks(int count) {
    for (int i = 0; i < count; ++i) {
      presenter_->tick();
      clock_.advance_ms(4);
      settle();
    }
  }

  // The colour on the screen at a point of the root window.
  Rgb screen_pixel(int x, int y) {
    XSync(display_, False);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return Rgb{-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return Rgb{int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
  }

  // Where a point of the main window's client area is on the screen.
  void to_screen(int x, int y, int& sx, int& sy) {
    ::Window child = 0;
    XTranslateCoordinates(display_, parent_, DefaultRootWindow(display_), x, y, &sx, &sy, &child);
  }

  // The viewable windows straight below the root other than the main window: the full-screen
  // window, while there is one.
  std::vector<XWindowAttributes> other_toplevels() {
    XSync(display_, False);
    std::vector<XWindowAttributes> found;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (children[i] == parent_ || XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
      if (attributes.map_state == IsViewable && attributes.c_class == InputOutput) found.push_back(attributes);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  base::ManualClock clock_;
  hold::FullscreenHold hold_{clock_};
  surface::EmbeddedTargetSlot targets_;
  LatestFrameSlot frames_;
  bool live_ = false;
  bool vsync_ = false;
  OverlayPicture overlay_;
  ScreenshotSink screenshot_sink_;
  GtkWidget* window_ = nullptr;
  Display* display_ = nullptr;
  unsigned long parent_ = 0;
  std::unique_ptr<surface::SurfaceWindow> surface_window_;
  std::unique_ptr<Presenter> presenter_;
  pid_t xvfb_pid_ = -1;
};

}  // namespace orvane::stream::presenter::testing
