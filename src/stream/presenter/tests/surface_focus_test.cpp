// The embedded surface's child window and the keyboard: the focus follows the pointer onto it and
// back, keys typed over it reach only it, and the diagnostics name the windows involved. Pointer
// and keys come from the X server's test extension, as a user's would.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>

#include "logging/tests/log_capture.h"
#include "stream/presenter/tests/window_fixture.h"

namespace orvane::stream::presenter::testing {
namespace {

using surface::SurfaceRect;

constexpr SurfaceRect kArea{100, 80, 800, 600};

class SurfaceFocusFixture : public PresenterWindowFixture {
 protected:
  void SetUp() override {
    PresenterWindowFixture::SetUp();
    if (IsSkipped()) return;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTEST";
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer keys) -> gboolean {
                       ++*static_cast<int*>(keys);
                       return FALSE;
                     }),
                     &main_window_keys_);
    ASSERT_TRUE(surface_window_->place(parent_, kArea, true).has_value());
    settle();
  }

  // A point of the main window's client area, on the screen.
  void pointer_to(int x, int y) {
    int sx = 0, sy = 0;
    to_screen(x, y, sx, sy);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), sx, sy, CurrentTime);
    settle();
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    settle();
  }

  void type(std::initializer_list<KeySym> syms) {
    for (KeySym sym : syms) {
      key(sym, true);
      key(sym, false);
    }
  }

  // The child's events arrive on a connection of its own, a moment after the server made them.
  template <typename Done>
  bool soon(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      surface_window_->take_events();
      settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::string main_window_class() {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display_, parent_, &hint) != 0) {
      name = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return name;
  }

  int main_window_keys_ = 0;
};

TEST_F(SurfaceFocusFixture, ThePointerOverTheSurfaceGivesItTheKeysAndLeavingGivesThemBack) {
  // Over the page, keys go to the main window: the page would see them.
  pointer_to(20, 20);
  type({XK_a});
  EXPECT_EQ(main_window_keys_, 1);

  pointer_to(kArea.x + 400, kArea.y + 300);
  ASSERT_TRUE(soon([&] { return surface_window_->has_focus(); })) << "the surface did not take the focus";
  EXPECT_EQ(surface_window_->describe_focused_window(), "yüzey");
  const std::uint32_t before = surface_window_->key_down_count();
  type({XK_b, XK_c, XK_d});
  ASSERT_TRUE(soon([&] { return surface_window_->key_down_count() == before + 3; }))
      << surface_window_->key_down_count() - before << " key-downs reached the surface";
  EXPECT_EQ(main_window_keys_, 1) << "keys typed over the surface reached the main window";

  pointer_to(20, 20);
  ASSERT_TRUE(soon([&] { return !surface_window_->has_focus(); })) << "leaving kept the focus on the surface";
  EXPECT_EQ(surface_window_->describe_focused_window(), main_window_class());
  type({XK_e});
  EXPECT_EQ(main_window_keys_, 2);
  EXPECT_EQ(surface_window_->key_down_count(), before + 3);
}

TEST_F(SurfaceFocusFixture, RefocusTakesTheFocusBackOnlyWithThePointerOverTheSurface) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  pointer_to(kArea.x + 10, kArea.y + 10);
  ASSERT_TRUE(soon([&] { return surface_window_->has_focus(); }));
  // The answer is the focus's, whether refocus had anything to do or not.
  EXPECT_TRUE(surface_window_->refocus());
  // Something gives the focus to the main window while the pointer stays over the surface.
  XSetInputFocus(display_, parent_, RevertToParent, CurrentTime);
  settle();
  ASSERT_FALSE(surface_window_->has_focus());
  EXPECT_TRUE(surface_window_->refocus());
  settle();
  EXPECT_TRUE(surface_window_->has_focus());
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.surface",
                           "klavye odağı yüzeye geri alındı (odak şuradaydı: " + main_window_class() + ")"));

  // With the pointer over the page, the focus stays where it is.
  pointer_to(20, 20);
  ASSERT_TRUE(soon([&] { return !surface_window_->has_focus(); }));
  EXPECT_FALSE(surface_window_->refocus());
  settle();
  EXPECT_FALSE(surface_window_->has_focus());
}

TEST_F(SurfaceFocusFixture, HidingTheSurfaceGivesTheFocusBack) {
  pointer_to(kArea.x + 10, kArea.y + 10);
  ASSERT_TRUE(soon([&] { return surface_window_->has_focus(); }));
  surface_window_->hide_now();
  settle();
  EXPECT_FALSE(surface_window_->has_focus());
  EXPECT_EQ(surface_window_->describe_focused_window(), main_window_class());
}

TEST_F(SurfaceFocusFixture, KeysHeldWhileTheSurfaceLacksTheFocusAreReported) {
  pointer_to(20, 20);
  XSetInputFocus(display_, parent_, RevertToParent, CurrentTime);
  settle();
  base::ManualClock poll_clock;
  ASSERT_FALSE(surface_window_->key_poll(true, poll_clock.now_us()));
  for (KeySym sym : {XK_f, XK_g, XK_h}) key(sym, true);
  EXPECT_FALSE(surface_window_->key_poll(true, poll_clock.now_us())) << "a burst is reported only after 500 ms";
  poll_clock.advance_ms(500);
  EXPECT_TRUE(surface_window_->key_poll(true, poll_clock.now_us()));
  for (KeySym sym : {XK_f, XK_g, XK_h}) key(sym, false);

  // The window in front is the main window, of this very process.
  EXPECT_EQ(surface_window_->describe_foreground_window().rfind(main_window_class() + " (", 0), 0u)
      << surface_window_->describe_foreground_window();
  const std::string front = surface_window_->describe_foreground_window();
  EXPECT_EQ(front.substr(front.size() - std::string(", bu uygulama)").size()), ", bu uygulama)") << front;
}

// How the main window comes back in front while the pointer rests over the surface and another
// window holds the focus.
enum class BackInFront {
  // The focus goes to a window inside the main window beside the surface, as when the page is
  // clicked: no event reaches the surface itself.
  FocusIntoTheMainWindow,
  // The window manager names the main window the active one; the focus stays where it was.
  ActiveWindowProperty,
};

void PrintTo(BackInFront way, std::ostream* out) {
  *out << (way == BackInFront::FocusIntoTheMainWindow ? "FocusIntoTheMainWindow" : "ActiveWindowProperty");
}

class RefocusCheck : public SurfaceFocusFixture, public ::testing::WithParamInterface<BackInFront> {
 protected:
  void set_active_window(unsigned long window) {
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    settle();
  }

  unsigned long mapped_window(unsigned long parent, int x, int y) {
    const ::Window made = XCreateSimpleWindow(display_, parent, x, y, 50, 50, 0, 0, 0);
    XMapWindow(display_, made);
    settle();
    return made;
  }
};

TEST_P(RefocusCheck, IsKeptWhileNothingChangesAndRedoneAtOnceWhenTheMainWindowComesInFront) {
  const unsigned long other = mapped_window(DefaultRootWindow(display_), 1300, 100);
  if (GetParam() == BackInFront::ActiveWindowProperty) set_active_window(other);
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  settle();
  pointer_to(kArea.x + 400, kArea.y + 300);
  ASSERT_TRUE(soon([&] { return !surface_window_->has_focus(); }));
  EXPECT_FALSE(surface_window_->refocus()) << "the surface took the focus from a window in front";

  // Asked again at the next ticks, the check costs the server nothing.
  const unsigned long before = XNextRequest(display_);
  clock_.advance_ms(4);
  EXPECT_FALSE(surface_window_->refocus());
  EXPECT_EQ(XNextRequest(display_), before) << "the kept check was asked again";
  // Even with no event, it is asked again after a while.
  clock_.advance_us(surface::kRefocusRecheckUs);
  EXPECT_FALSE(surface_window_->refocus());
  EXPECT_NE(XNextRequest(display_), before);

  if (GetParam() == BackInFront::FocusIntoTheMainWindow) {
    const unsigned long beside = mapped_window(parent_, 10, 10);
    XSetInputFocus(display_, beside, RevertToParent, CurrentTime);
  } else {
    set_active_window(parent_);
  }
  settle();
  clock_.advance_ms(4);
  ASSERT_TRUE(soon([&] { return surface_window_->refocus(); })) << "the surface did not take the focus back";
  EXPECT_EQ(surface_window_->describe_focused_window(), "yüzey");
}

INSTANTIATE_TEST_SUITE_P(SurfaceWindow, RefocusCheck,
                         ::testing::Values(BackInFront::FocusIntoTheMainWindow, BackInFront::ActiveWindowProperty),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace orvane::stream::presenter::testing
