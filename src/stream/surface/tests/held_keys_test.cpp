// The surface's view of the keyboard on the test's X display: keys pressed with the server's test
// extension while another window holds the focus are held keys for the surface, and a burst of
// them is reported only when none reaches the surface. Each case runs with the raw key events and
// with the keymap asked at each poll, the way without XInput2.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "stream/surface/embedded_target.h"
#include "stream/surface/surface_window.h"

namespace orvane::stream::surface {
namespace {

// Covers x 50 to 250 and y 50 to 200, inside the 400x300 main window and clear of the pointer's
// resting place at 700,100.
constexpr SurfaceRect kArea{50, 50, 200, 150};

// Also used in the generated test names, where googletest takes no spaces or punctuation.
std::string name_of(HeldKeysFrom from) {
  return from == HeldKeysFrom::RawEvents ? "RawEvents" : "Keymap";
}

// Sets up two top-level windows and a visible surface in the first. Derived fixtures call open
// from SetUp with their parameter; tests then press keys through key, so TearDown knows what is
// still down.
class SurfaceKeysFixture : public ::testing::Test {
 protected:
  // A skip or a failed assertion returns from open alone, so SetUp should do nothing after calling
  // it. googletest then leaves out the test body but still runs TearDown, which must cope with a
  // null display.
  void open(HeldKeysFrom from) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X display";
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTEST";
    main_ = toplevel(0, 0, 400, 300);
    other_ = toplevel(600, 0, 300, 300);
    // The pointer rests on the other window, so no crossing of the surface moves the focus.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 700, 100, CurrentTime);
    XSync(display_, False);
    surface_ = std::make_unique<SurfaceWindow>(display_, targets_, clock_, from);
    ASSERT_TRUE(surface_->place(main_, kArea, true).has_value());
  }

  void TearDown() override {
    // The server keeps a faked key down after its client leaves, so a test that stopped early
    // would pass its keys on to the next. The loop skips key(), which would erase from the set
    // being walked.
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // The surface's destructor still sends requests on display_, so it goes before the connection
    // closes.
    surface_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A mapped top-level window that no window manager moves.
  ::Window toplevel(int x, int y, unsigned width, unsigned height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    const ::Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window);
    XEvent event{};
    // Waits until the window is really mapped, since setting the focus to one that is not viewable
    // is an X error. StructureNotifyMask above is what brings the MapNotify.
    do XWindowEvent(display_, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    return window;
  }

  void focus(::Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  KeyCode keycode(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    // Zero means the keyboard layout has no key for this symbol. The expectation records the
    // failure without stopping the test.
    EXPECT_NE(code, 0) << "no keycode for keysym " << sym;
    return code;
  }

  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    // After this the server has handled the key, but the surface may not have read it yet; tests
    // wait for that with soon.
    XSync(display_, False);
    if (down) {
      held_.insert(code);
    } else {
      held_.erase(code);
    }
  }

  // The surface's events come on a connection of its own, a moment after the server made them.
  template <typename Done>
  bool soon(SurfaceWindow& surface, Done done) {
    // Real time, unlike clock_, which moves only when a test advances it: however long this wait
    // takes, the times given to key_poll stay the same.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      surface.take_events();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The surface keeps references to the clock and the slot, so both are declared before surface_
  // and outlive it.
  base::ManualClock clock_;
  EmbeddedTargetSlot targets_;
  Display* display_ = nullptr;
  ::Window main_ = 0;
  ::Window other_ = 0;
  std::unique_ptr<SurfaceWindow> surface_;
  std::set<KeyCode> held_;
};

// Raw events are read on the surface's own connection, so a poll costs none here; the keymap way
// sends one XQueryKeymap.
struct Reading {
  HeldKeysFrom from;
  // Requests a poll sends on the main window's connection.
  unsigned long poll_requests;
};

// googletest finds this by argument lookup and prints it in place of the raw bytes.
void PrintTo(const Reading& reading, std::ostream* out) {
  *out << name_of(reading.from) << ", " << reading.poll_requests << " requests a poll";
}

class HeldKeys : public SurfaceKeysFixture, public ::testing::WithParamInterface<Reading> {
 protected:
  void SetUp() override { open(GetParam().from); }
};

TEST_P(HeldKeys, AKeyPressedWhileAnotherWindowHasTheFocusIsHeldUntilItsRelease) {
  focus(other_);
  const KeyCode code = keycode(XK_a);
  ASSERT_FALSE(surface_->held_keys().test(code));
  key(code, true);
  EXPECT_TRUE(soon(*surface_, [&] { return surface_->held_keys().test(code); })) << "the press was not seen";
  // Xlib numbers requests one by one, so the difference between two XNextRequest values is how
  // many were sent on this connection. The single press is too few for a report, hence the
  // expected false.
  const unsigned long before = XNextRequest(display_);
  EXPECT_FALSE(surface_->key_poll(true, clock_.now_us()));
  EXPECT_EQ(XNextRequest(display_) - before, GetParam().poll_requests);
  key(code, false);
  EXPECT_TRUE(soon(*surface_, [&] { return !surface_->held_keys().test(code); })) << "the release was not seen";
  EXPECT_EQ(surface_->key_down_count(), 0U) << "a key typed elsewhere was counted as the surface's";
}

// The press comes before the second surface exists, so no event can tell it about the key: it must
// come from the keymap asked at the start, or at each call in the Keymap case. No place call is
// needed, as held keys do not depend on a child.
TEST_P(HeldKeys, AKeyHeldBeforeTheSurfaceCameIsHeldUntilItsRelease) {
  focus(other_);
  const KeyCode code = keycode(XK_s);
  key(code, true);
  EmbeddedTargetSlot targets;
  SurfaceWindow late(display_, targets, clock_, GetParam().from);
  // Checked without waiting, since the starting set is complete once the constructor returns.
  EXPECT_TRUE(late.held_keys().test(code));
  key(code, false);
  EXPECT_TRUE(soon(late, [&] { return !late.held_keys().test(code); })) << "the release was not seen";
}

INSTANTIATE_TEST_SUITE_P(SurfaceWindow, HeldKeys,
                         ::testing::Values(Reading{HeldKeysFrom::RawEvents, 0}, Reading{HeldKeysFrom::Keymap, 1}),
                         [](const ::testing::TestParamInfo<Reading>& info) { return name_of(info.param.from); });

struct Burst {
  std::string name;
  bool to_surface;
  bool reported;
};

void PrintTo(const Burst& burst, std::ostream* out) {
  *out << burst.name;
}

class KeyBurst : public SurfaceKeysFixture, public ::testing::WithParamInterface<std::tuple<HeldKeysFrom, Burst>> {
 protected:
  void SetUp() override { open(std::get<0>(GetParam())); }
};

TEST_P(KeyBurst, IsReportedOnlyWhenNoneOfItsKeysReachesTheSurface) {
  const Burst& burst = std::get<1>(GetParam());
  focus(burst.to_surface ? *surface_->child() : other_);
  // Waits for the focus to settle on the intended window, so the first key cannot land in the
  // other one.
  ASSERT_TRUE(soon(*surface_, [&] { return surface_->has_focus() == burst.to_surface; }));
  ASSERT_FALSE(surface_->key_poll(true, clock_.now_us()));
  std::uint32_t pressed = 0;
  for (KeySym sym : {XK_d, XK_f, XK_g}) {
    const KeyCode code = keycode(sym);
    key(code, true);
    ++pressed;
    // Typed into the surface, the count must be 1, 2, 3 after the presses; typed elsewhere it
    // stays 0.
    const std::uint32_t reached = burst.to_surface ? pressed : 0;
    // Both conditions are needed: in the Keymap case the held key is visible at once, while the
    // key-down still has to arrive on the surface's own connection.
    ASSERT_TRUE(
        soon(*surface_, [&] { return surface_->held_keys().test(code) && surface_->key_down_count() == reached; }))
        << "press " << pressed << ": " << surface_->key_down_count() << " key-downs reached the surface";
    // These polls fall at 0, 100 and 200 ms, so even the third press comes before the half second
    // a burst must last.
    EXPECT_FALSE(surface_->key_poll(true, clock_.now_us())) << "press " << pressed << " came too soon to report";
    clock_.advance_ms(100);
  }
  // The loop left the clock at 300 ms, so the last poll is at 800 ms after the first press, with
  // three presses made: enough for a report if none reached the surface.
  clock_.advance_ms(500);
  EXPECT_EQ(surface_->key_poll(true, clock_.now_us()), burst.reported);
}

// Two ways of reading times two bursts gives four cases, with names such as TypedElsewhereKeymap.
INSTANTIATE_TEST_SUITE_P(SurfaceWindow, KeyBurst,
                         ::testing::Combine(::testing::Values(HeldKeysFrom::RawEvents, HeldKeysFrom::Keymap),
                                            ::testing::Values(Burst{"TypedElsewhere", false, true},
                                                              Burst{"TypedIntoTheSurface", true, false})),
                         [](const ::testing::TestParamInfo<std::tuple<HeldKeysFrom, Burst>>& info) {
                           return std::get<1>(info.param).name + name_of(std::get<0>(info.param));
                         });

}  // namespace
}  // namespace orvane::stream::surface
