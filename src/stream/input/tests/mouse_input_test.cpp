// The mouse and the wheel against a recording sink: positions against the drawn picture, relative
// motion, buttons held and released, the wheel's fine form with the notch fallback, and the scope.
#include "stream/input/mouse_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "recording_sink.h"

namespace orvane::stream::input {
namespace {

using testing::RecordingSink;
using Strings = std::vector<std::string>;

// Only the position is set; the relative fields keep their defaults, so a case built here says
// nothing about relative motion.
sdl::InputEvent motion(float x, float y) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::MouseMotion;
  e.x = x;
  e.y = y;
  return e;
}

sdl::InputEvent relative(float dx, float dy) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::MouseMotion;
  e.relative_x = dx;
  e.relative_y = dy;
  return e;
}

sdl::InputEvent button(sdl::EventKind kind, std::uint8_t b) {
  sdl::InputEvent e;
  e.kind = kind;
  e.button = b;
  return e;
}

sdl::InputEvent wheel(float x, float y) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::MouseWheel;
  e.wheel_x = x;
  e.wheel_y = y;
  return e;
}

// The embedded surface showing a 1280 x 720 picture below a 60-pixel black bar.
InputMapper letterboxed() {
  InputMapper m;
  m.picture_origin_x = 0;
  m.picture_origin_y = 60;
  m.picture_width = 1280;
  m.picture_height = 720;
  return m;
}

// The picture's origin is taken off the window point, then the result is rounded and limited to
// 0..size-1, and the picture size goes along as the reference. So (640, 420) minus (0, 60) gives
// 640 360, and (10.5, 70.5) gives 10.5 on both axes, which becomes 11.
TEST(MouseInput, AbsolutePositionsAreTakenInsideTheDrawnPicture) {
  // Not a number has no place in the picture: that axis is sent as 0 while the other keeps its
  // value, here 100 - 60 = 40.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    std::string sent;
  } cases[] = {
      {640, 420, "mouse_absolute 640 360 1280 720"},
      {640, 10, "mouse_absolute 640 0 1280 720"},       // the bar above: the top edge
      {2000, 900, "mouse_absolute 1279 719 1280 720"},  // beyond the picture: its last pixel
      {-5, 60, "mouse_absolute 0 0 1280 720"},
      {10.5f, 70.5f, "mouse_absolute 11 11 1280 720"},  // halves away from zero
      {10.49f, 70.4f, "mouse_absolute 10 10 1280 720"},
      {nan, 100, "mouse_absolute 0 40 1280 720"},
  };
  for (const auto& c : cases) {
    InputMapper mapper = letterboxed();
    RecordingSink sink;
    ASSERT_TRUE(send_mouse_event(mapper, sink, motion(c.x, c.y)));
    // Comparing the whole list also proves that one motion event makes exactly one send.
    EXPECT_EQ(sink.sent, Strings{c.sent}) << c.x << "," << c.y;
  }
}

// Each axis is rounded on its own with halves away from zero, then limited to the 16-bit range, so
// 1e6 becomes 32767 and -1e6 becomes -32768. A motion that rounds to 0 0 is still sent, and a NaN
// axis counts as 0 without spoiling the other.
TEST(MouseInput, TheFullScreenSurfaceSendsRoundedLimitedRelativeMotion) {
  struct Case {
    float dx, dy;
    std::string sent;
  } cases[] = {
      {3, -4, "mouse_relative 3 -4"},
      {2.5f, -2.5f, "mouse_relative 3 -3"},
      {0.4f, -0.4f, "mouse_relative 0 0"},
      {1e6f, -1e6f, "mouse_relative 32767 -32768"},
      {std::numeric_limits<float>::quiet_NaN(), 7, "mouse_relative 0 7"},
  };
  for (const auto& c : cases) {
    InputMapper mapper;
    // This flag alone turns the same MouseMotion event from an absolute position into relative
    // motion; the picture's geometry is left unset here.
    mapper.relative_pointer = true;
    RecordingSink sink;
    ASSERT_TRUE(send_mouse_event(mapper, sink, relative(c.dx, c.dy)));
    EXPECT_EQ(sink.sent, Strings{c.sent}) << c.dx << "," << c.dy;
  }
}

// Six events make five sends. The repeated press of button 1 goes out again but is held only once,
// button 6 sends nothing, and the release of button 3 goes out although it was never pressed.
TEST(MouseInput, ButtonsAreHeldOnceAndEveryReleaseGoesOut) {
  InputMapper mapper;
  RecordingSink sink;
  for (const auto& e : {button(sdl::EventKind::MouseDown, 1), button(sdl::EventKind::MouseDown, 1),
                        button(sdl::EventKind::MouseDown, 5), button(sdl::EventKind::MouseDown, 6),
                        button(sdl::EventKind::MouseUp, 1), button(sdl::EventKind::MouseUp, 3)}) {
    // Button 6 has to report success too: an event that is skipped is not an error.
    ASSERT_TRUE(send_mouse_event(mapper, sink, e));
  }
  // The first number is the action, 7 for a press and 8 for a release; the second is the button.
  EXPECT_EQ(sink.sent, (Strings{"mouse_button 7 1", "mouse_button 7 1", "mouse_button 7 5", "mouse_button 8 1",
                                "mouse_button 8 3"}));
  // Button 1 was released and button 6 never entered the list, so only 5 is left for the release
  // below.
  EXPECT_EQ(mapper.pressed_buttons, std::vector<std::uint8_t>{5});

  sink.sent.clear();
  // Each button still held gets its own release, and the list is emptied so that a second call
  // would have nothing to send.
  release_mouse_buttons(mapper, sink);
  EXPECT_EQ(sink.sent, Strings{"mouse_button 8 5"});
  EXPECT_TRUE(mapper.pressed_buttons.empty());
}

TEST(MouseInput, WheelSendsTheFineFormAndFallsBackToNotches) {
  struct Case {
    float x, y;
    std::vector<std::string> refused;
    Strings attempted;
    bool ok;
  } cases[] = {
      {0, 1.0f, {}, {"wheel_fine 120"}, true},
      {0, 0.5f, {}, {"wheel_fine 60"}, true},
      {0, -0.51f, {}, {"wheel_fine -61"}, true},  // cut toward zero
      {0, 300.0f, {}, {"wheel_fine 32767"}, true},
      {0, -300.0f, {}, {"wheel_fine -32768"}, true},
      {0, 0.6f, {"wheel_fine"}, {"wheel_fine 72", "wheel 1"}, true},
      {0, 300.0f, {"wheel_fine"}, {"wheel_fine 32767", "wheel 127"}, true},
      {0, -2.5f, {"wheel_fine"}, {"wheel_fine -300", "wheel -3"}, true},
      // vertical first, then horizontal
      {-1.0f, 2.0f, {}, {"wheel_fine 240", "hwheel_fine -120"}, true},
      // a refused fallback is the event's error and the horizontal part is skipped
      {1.0f, 1.0f, {"wheel_fine", "wheel"}, {"wheel_fine 120", "wheel 1"}, false},
      // a host without horizontal scrolling refuses both forms
      {1.0f, 0, {"hwheel_fine", "hwheel"}, {"hwheel_fine 120", "hwheel 1"}, false},
      {0, 0, {}, {}, true},
  };
  for (const auto& c : cases) {
    InputMapper mapper;
    RecordingSink sink;
    sink.refused_kinds.insert(c.refused.begin(), c.refused.end());
    const auto result = send_mouse_event(mapper, sink, wheel(c.x, c.y));
    // The attempts are compared, not the accepted sends, because a refused fine form must show up
    // ahead of its fallback.
    EXPECT_EQ(sink.attempted, c.attempted) << c.x << "," << c.y;
    EXPECT_EQ(result.has_value(), c.ok) << c.x << "," << c.y;
    if (!c.ok) {
      EXPECT_EQ(result.error().kind, halvex::stream::StreamErrorKind::NotSupportedOnHost);
    }
  }
}

// Outside Full the events are swallowed with success. The press must not be remembered as held
// either, or a later release would go out for a button the host never saw pressed.
TEST(MouseInput, OnlyTheScopeFullSendsMouseOrWheel) {
  for (const InputScope scope : {InputScope::View, InputScope::Gamepad}) {
    InputMapper mapper = letterboxed();
    mapper.scope = scope;
    RecordingSink sink;
    for (const auto& e : {motion(10, 100), button(sdl::EventKind::MouseDown, 1), wheel(1, 1)}) {
      ASSERT_TRUE(send_mouse_event(mapper, sink, e));
    }
    EXPECT_TRUE(sink.attempted.empty());
    EXPECT_TRUE(mapper.pressed_buttons.empty());
  }
}

}  // namespace
}  // namespace orvane::stream::input
