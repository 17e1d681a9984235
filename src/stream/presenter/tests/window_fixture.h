#pragma once
// A real GTK main window (1154 x 900, "Orvane", no web view) on the test's X display, holding the
// real presenter, surface window and hold, with frames published by the test: four coloured
// quadrants, so a capture of the screen shows what was drawn where.

// Before the X headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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
#include "stream/presenter/tests/quadrant_frames.h"
#include "stream/surface/embedded_target.h"
#include "stream/surface/surface_window.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter::testing {

inline bool near(const Rgb& seen, const Rgb& wanted, int tolerance = 40) {
  return std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
         std::abs(seen.b - wanted.b) <= tolerance;
}

inline std::shared_ptr<const DecodedFrame> quadrant_frame(int width, int height, std::int64_t timestamp) {
  return quadrant_frame(PixelLayout::I420, width, height, timestamp);
}

inline std::shared_ptr<const DecodedFrame> quadrant_nv12_frame(int width, int height, std::int64_t timestamp) {
  return quadrant_frame(PixelLayout::Nv12, width, height, timestamp);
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
    surface_window_ = std::make_unique<surface::SurfaceWindow>(display_, targets_, clock_);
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
