// Game controllers against a recording sink: the dead zone and its -32768 edge, the negated Y
// axes, the triggers, the button flags, arrival, removal with the slots moving down, the 17th
// controller, the announcement again, and the scopes.
#include "stream/input/gamepad_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/tests/log_capture.h"
#include "recording_sink.h"

namespace orvane::stream::input {
namespace {

using orvane::testing::LogCapture;
using testing::RecordingSink;
using Strings = std::vector<std::string>;

sdl::InputEvent added(std::uint32_t id) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::ControllerAdded;
  e.instance_id = id;
  return e;
}

sdl::InputEvent removed(std::uint32_t id) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::ControllerRemoved;
  e.instance_id = id;
  return e;
}

sdl::InputEvent axis(std::uint32_t id, std::uint8_t which, std::int16_t value) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::ControllerAxis;
  e.instance_id = id;
  e.axis = which;
  e.axis_value = value;
  return e;
}

sdl::InputEvent pad_button(std::uint32_t id, std::uint8_t b, bool pressed) {
  sdl::InputEvent e;
  e.kind = pressed ? sdl::EventKind::ControllerDown : sdl::EventKind::ControllerUp;
  e.instance_id = id;
  e.controller_button = b;
  return e;
}

// A mapper with one controller (instance id 40) in slot 0 and nothing sent yet.
InputMapper one_pad() {
  // Filling the slot directly skips the arrival that a ControllerAdded event would send, so the
  // sink holds only what the test itself causes.
  InputMapper m;
  m.gamepads.push_back(GamepadSlot{.id = 40});
  return m;
}

// A stick value whose magnitude is below 1500 becomes 0, and from 1500 on it passes unscaled:
// -1499 gives 0, -1500 stays -1500. Y changes sign, and since +32768 does not fit 16 bits, -32768
// has to end at 32767. Triggers go from 0..32767 to 0..255 in steps of 128: 127 gives 0, 128 gives
// 1, 16384 gives 128 and 32767 gives 255, while a negative value gives 0.
TEST(GamepadInput, SticksKeepTheDeadZoneAndTheHostsUpwardY) {
  // The order gives the axis numbers 0 to 5 that the events carry.
  enum : std::uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
  struct Case {
    std::uint8_t axis;
    std::int16_t value;
    std::string state;  // the state's trigger and stick values: lt rt lx ly rx ry
  } cases[] = {
      {LeftX, -1499, "0 0 0 0 0 0"},         {LeftX, -1500, "0 0 -1500 0 0 0"},
      {LeftX, 1499, "0 0 0 0 0 0"},          {LeftX, -32768, "0 0 -32768 0 0 0"},
      {LeftX, 32767, "0 0 32767 0 0 0"},     {LeftY, -32768, "0 0 0 32767 0 0"},
      {LeftY, 20000, "0 0 0 -20000 0 0"},    {LeftY, -1499, "0 0 0 0 0 0"},
      {RightX, 1500, "0 0 0 0 1500 0"},      {RightY, 1500, "0 0 0 0 0 -1500"},
      {RightY, -32768, "0 0 0 0 0 32767"},   {LeftTrigger, 32767, "255 0 0 0 0 0"},
      {LeftTrigger, 127, "0 0 0 0 0 0"},     {LeftTrigger, 128, "1 0 0 0 0 0"},
      {RightTrigger, -32768, "0 0 0 0 0 0"}, {RightTrigger, 16384, "0 128 0 0 0 0"},
  };
  for (const auto& c : cases) {
    // A state text holds all six axis values, so a fresh mapper per case keeps an earlier case's
    // value out of it.
    InputMapper mapper = one_pad();
    RecordingSink sink;
    ASSERT_TRUE(send_controller_event(mapper, sink, axis(40, c.axis, c.value)));
    EXPECT_EQ(sink.sent, Strings{"gamepad_state 0 mask=0x1 buttons=0x0 " + c.state}) << int(c.axis) << " " << c.value;
  }
}

// A state carries all the buttons held, not just the one that changed: 0x1000, then 0x1001 with
// 0x1 added, then 0x101001 with 0x100000 added. Releasing button 0 takes 0x1000 away again and
// leaves 0x100001. Six events make four states, because button 21 and controller 77 succeed
// without sending.
TEST(GamepadInput, ButtonsSetAndClearTheirFlags) {
  InputMapper mapper = one_pad();
  RecordingSink sink;
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(40, 0, true)));   // south
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(40, 11, true)));  // pad up
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(40, 20, true)));  // touchpad
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(40, 21, true)));  // above the table: nothing
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(40, 0, false)));
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(77, 0, true)));  // no such controller
  EXPECT_EQ(sink.sent, (Strings{"gamepad_state 0 mask=0x1 buttons=0x1000 0 0 0 0 0 0",
                                "gamepad_state 0 mask=0x1 buttons=0x1001 0 0 0 0 0 0",
                                "gamepad_state 0 mask=0x1 buttons=0x101001 0 0 0 0 0 0",
                                "gamepad_state 0 mask=0x1 buttons=0x100001 0 0 0 0 0 0"}));
}

TEST(GamepadInput, TheButtonTableCoversEveryAnnouncedFlag) {
  // Each SDL button has its own flag, and together they make the supported set the host is told.
  std::uint32_t all = 0;
  for (std::uint8_t b = 0; b <= 20; ++b) {
    const std::uint32_t flag = gamepad_button_flag(b);
    // Clearing the lowest set bit leaves 0 when there is at most one bit. A flag of 0 would pass
    // this and the next check, but the total below would then miss a bit: the arrivals show the
    // set as 0x3FF7FF, which has 21 bits for the 21 buttons.
    EXPECT_EQ(flag & (flag - 1), 0u) << int(b);
    EXPECT_EQ(all & flag, 0u) << int(b);
    all |= flag;
  }
  EXPECT_EQ(all, kGamepadSupportedButtons);
  // The total cannot notice two buttons with their flags swapped, so some flags are pinned by
  // value.
  EXPECT_EQ(gamepad_button_flag(4), 0x20u);   // back
  EXPECT_EQ(gamepad_button_flag(5), 0x400u);  // guide
  EXPECT_EQ(gamepad_button_flag(15), 0x200000u);
  EXPECT_EQ(gamepad_button_flag(16), 0x10000u);
  EXPECT_EQ(gamepad_button_flag(19), 0x80000u);
}

// The ids 100 to 116 are seventeen controllers. The last one is answered with success but gets
// neither a slot nor an arrival, and adding id 100 a second time changes nothing. The mask in an
// arrival already counts the new controller: slot 2 is announced with bits 0 to 2, which is 0x7,
// and slot 15 with 0xFFFF.
TEST(GamepadInput, ArrivalsFillSixteenSlotsAndTheSeventeenthGetsNone) {
  auto& log = LogCapture::install();
  // Cleared so that a line logged earlier cannot decide the checks on the log at the end.
  log.clear();
  InputMapper mapper;
  RecordingSink sink;
  for (std::uint32_t id = 100; id < 117; ++id) ASSERT_TRUE(send_controller_event(mapper, sink, added(id)));
  ASSERT_TRUE(send_controller_event(mapper, sink, added(100)));  // already a slot
  ASSERT_EQ(sink.sent.size(), 16u);
  EXPECT_EQ(sink.sent.front(), "gamepad_arrival 0 mask=0x1 buttons=0x3FF7FF 0 3");
  EXPECT_EQ(sink.sent[2], "gamepad_arrival 2 mask=0x7 buttons=0x3FF7FF 0 3");
  EXPECT_EQ(sink.sent.back(), "gamepad_arrival 15 mask=0xFFFF buttons=0x3FF7FF 0 3");
  EXPECT_EQ(mapper.gamepads.size(), 16u);
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.input", "gamepad bağlandı (slot 15)"));
  EXPECT_FALSE(log.contains(logging::Level::Info, "stream.input", "gamepad bağlandı (slot 16)"));
}

// The ids 7, 8 and 9 take slots 0, 1 and 2. Without id 8 two slots remain, so the mask falls from
// 0x7 to 0x3 and id 9 is controller 1 from then on. The removal itself sends one state with the
// new mask, before any further input from id 9.
TEST(GamepadInput, RemovingTheMiddleControllerMovesTheLastDown) {
  auto& log = LogCapture::install();
  log.clear();
  InputMapper mapper;
  RecordingSink sink;
  for (std::uint32_t id : {7u, 8u, 9u}) ASSERT_TRUE(send_controller_event(mapper, sink, added(id)));
  // The three arrivals are dropped, so the comparison below sees only what follows the removal.
  sink.sent.clear();

  ASSERT_TRUE(send_controller_event(mapper, sink, removed(8)));
  ASSERT_TRUE(send_controller_event(mapper, sink, removed(55)));  // never a slot: nothing
  // The former slot 2 answers as controller 1 now, without a new arrival.
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(9, 3, true)));
  EXPECT_EQ(sink.sent, (Strings{"gamepad_state 1 mask=0x3 buttons=0x0 0 0 0 0 0 0",
                                "gamepad_state 1 mask=0x3 buttons=0x8000 0 0 0 0 0 0"}));
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.input", "gamepad ayrıldı (slot 1)"));
}

TEST(GamepadInput, TheScopeViewKeepsTheSlotsCurrentButSendsNothing) {
  InputMapper mapper;
  mapper.scope = InputScope::View;
  RecordingSink sink;
  ASSERT_TRUE(send_controller_event(mapper, sink, added(5)));
  ASSERT_TRUE(send_controller_event(mapper, sink, axis(5, 0, 9000)));
  ASSERT_TRUE(send_controller_event(mapper, sink, pad_button(5, 1, true)));
  // The attempts are checked rather than the successful sends, so a send that the sink refused
  // would show as well.
  EXPECT_TRUE(sink.attempted.empty());
  ASSERT_EQ(mapper.gamepads.size(), 1u);
  EXPECT_EQ(mapper.gamepads[0].left_x, 9000);
  EXPECT_EQ(mapper.gamepads[0].buttons, 0x2000u);

  // Back to a scope with controllers: announced again with the state they have now.
  mapper.scope = InputScope::Gamepad;
  // The stick value and the button that arrived during View were stored in the slot, so the state
  // after the arrival is up to date without a new controller event.
  reopen_gamepads(mapper, sink);
  EXPECT_EQ(sink.sent, (Strings{"gamepad_arrival 0 mask=0x1 buttons=0x3FF7FF 0 3",
                                "gamepad_state 0 mask=0x1 buttons=0x2000 0 0 9000 0 0 0"}));
}

// Axis 1 is the left stick's Y, so 5000 is sent as -5000 in this scope too.
TEST(GamepadInput, TheScopeGamepadSendsControllerState) {
  InputMapper mapper = one_pad();
  mapper.scope = InputScope::Gamepad;
  RecordingSink sink;
  ASSERT_TRUE(send_controller_event(mapper, sink, axis(40, 1, 5000)));
  EXPECT_EQ(sink.sent, Strings{"gamepad_state 0 mask=0x1 buttons=0x0 0 0 0 -5000 0 0"});
}

// One controller's failure must not cost the next one its turn. A refused arrival skips the state
// of that controller only, and a refused state still lets the second controller be announced. Both
// arrivals carry the mask 0x3, since both slots are filled before the first is announced;
// controllers added one by one start with 0x1 instead.
TEST(GamepadInput, ReopenGoesOnPastARefusedArrivalAndLogsIt) {
  auto& log = LogCapture::install();
  log.clear();
  InputMapper mapper;
  mapper.gamepads = {GamepadSlot{.id = 1, .buttons = 0x10}, GamepadSlot{.id = 2, .left_x = -3000}};
  RecordingSink sink;
  sink.refused_kinds = {"gamepad_arrival"};
  reopen_gamepads(mapper, sink);
  // A controller the host did not take is not given a state either.
  EXPECT_EQ(sink.attempted, (Strings{"gamepad_arrival 0 mask=0x3 buttons=0x3FF7FF 0 3",
                                     "gamepad_arrival 1 mask=0x3 buttons=0x3FF7FF 0 3"}));
  EXPECT_TRUE(log.contains(logging::Level::Debug, "stream.input",
                           "kumanda yeniden tanıtılamadı: the host doesn't support this feature"));

  sink.refused_kinds = {"gamepad_state"};
  sink.attempted.clear();
  reopen_gamepads(mapper, sink);
  EXPECT_EQ(sink.attempted, (Strings{"gamepad_arrival 0 mask=0x3 buttons=0x3FF7FF 0 3",
                                     "gamepad_state 0 mask=0x3 buttons=0x10 0 0 0 0 0 0",
                                     "gamepad_arrival 1 mask=0x3 buttons=0x3FF7FF 0 3",
                                     "gamepad_state 1 mask=0x3 buttons=0x0 0 0 -3000 0 0 0"}));
}

// The slots hold buttons, a trigger and a stick value, yet zeros go out for both, each under its
// own slot number. The mask 0x0 names no controller as present, even though the mapper still has
// two slots.
TEST(GamepadInput, NeutralStatesCarryTheMaskZero) {
  InputMapper mapper;
  mapper.gamepads = {GamepadSlot{.id = 1, .buttons = 0x10, .left_trigger = 9}, GamepadSlot{.id = 2, .right_y = 400}};
  RecordingSink sink;
  sink.refused_kinds = {"gamepad_state"};  // errors do not stop the others
  send_neutral_gamepads(mapper, sink);
  EXPECT_EQ(sink.attempted, (Strings{"gamepad_state 0 mask=0x0 buttons=0x0 0 0 0 0 0 0",
                                     "gamepad_state 1 mask=0x0 buttons=0x0 0 0 0 0 0 0"}));
}

}  // namespace
}  // namespace orvane::stream::input
