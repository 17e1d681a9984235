/*
 * Keeps one slot for each connected controller and turns its events into messages for the host. An
 * event first updates the slot and is then sent as the controller's whole state, not as a single
 * change, so the slots stay right even while the scope View blocks sending. That is what lets
 * reopen_gamepads introduce the controllers again later. A slot's position in the list is its
 * number on the wire, so a removal renumbers those behind it.
 */
#include "stream/input/gamepad_input.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "logging/log.h"

namespace orvane::stream::input {
namespace {

constexpr std::string_view kTarget = "stream.input";

// SDL's controller buttons in its order (south, east, west, north, back, guide, start, the sticks,
// the shoulders, the pad, misc, the four paddles, the touchpad) and the host's flags for them.
constexpr std::array<std::uint32_t, 21> kButtonFlags = {
    0x1000, 0x2000, 0x4000, 0x8000, 0x20,     0x400,   0x10,    0x40,    0x80,    0x100,    0x200,
    0x1,    0x2,    0x4,    0x8,    0x200000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000,
};

enum Axis : std::uint8_t { LeftX = 0, LeftY = 1, RightX = 2, RightY = 3, LeftTrigger = 4, RightTrigger = 5 };

constexpr int kTriggerShift = 7;  // 0..32767 down to 0..255

// Values inside the dead zone become 0 and the rest pass unscaled: 1499 gives 0, 1500 stays 1500.
std::int16_t stick_x(std::int16_t value) {
  return std::abs(std::int32_t(value)) < kStickDeadZone ? 0 : value;
}

// Up is positive at the host; -32768 has no positive twin and becomes 32767.
std::int16_t stick_y(std::int16_t value) {
  if (std::abs(std::int32_t(value)) < kStickDeadZone) return 0;
  return static_cast<std::int16_t>(std::min<std::int32_t>(-std::int32_t(value), 32767));
}

// Negative values are cut to 0 before the shift. 32767 >> 7 is 255, 128 gives 1 and 127 still
// gives 0.
std::uint8_t trigger(std::int16_t value) {
  return static_cast<std::uint8_t>(std::max<std::int32_t>(value, 0) >> kTriggerShift);
}

// The pointer goes into the vector, so it is valid only until a slot is added or erased.
GamepadSlot* find_slot(InputMapper& mapper, std::uint32_t id) {
  auto it = std::find_if(mapper.gamepads.begin(), mapper.gamepads.end(), [id](const auto& s) { return s.id == id; });
  return it == mapper.gamepads.end() ? nullptr : &*it;
}

SendResult send_state(const InputMapper& mapper, InputSink& sink, std::size_t number) {
  const GamepadSlot& s = mapper.gamepads[number];
  return sink.gamepad_state(static_cast<std::uint8_t>(number), active_gamepad_mask(mapper.gamepads.size()), s.buttons,
                            s.left_trigger, s.right_trigger, s.left_x, s.left_y, s.right_x, s.right_y);
}

// The slot must be an element of mapper.gamepads, not a copy, because its number is worked out
// from its address.
SendResult send_state_of(const InputMapper& mapper, InputSink& sink, const GamepadSlot& slot) {
  if (mapper.scope == InputScope::View) return {};
  return send_state(mapper, sink, static_cast<std::size_t>(&slot - mapper.gamepads.data()));
}

SendResult send_arrival(InputSink& sink, std::size_t number, std::uint16_t mask) {
  return sink.gamepad_arrival(static_cast<std::uint8_t>(number), mask, kGamepadTypeUnknown, kGamepadSupportedButtons,
                              kGamepadCapabilities);
}

SendResult on_axis(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  GamepadSlot* slot = find_slot(mapper, event.instance_id);
  // Happens for a controller that on_added turned away because the list was full.
  if (slot == nullptr) return {};
  const std::int16_t v = event.axis_value;
  switch (event.axis) {
    case LeftX: slot->left_x = stick_x(v); break;
    case LeftY: slot->left_y = stick_y(v); break;
    case RightX: slot->right_x = stick_x(v); break;
    case RightY: slot->right_y = stick_y(v); break;
    case LeftTrigger: slot->left_trigger = trigger(v); break;
    case RightTrigger: slot->right_trigger = trigger(v); break;
    default: return {};
  }
  return send_state_of(mapper, sink, *slot);
}

SendResult on_button(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  GamepadSlot* slot = find_slot(mapper, event.instance_id);
  const std::uint32_t flag = gamepad_button_flag(event.controller_button);
  if (slot == nullptr || flag == 0) return {};
  if (event.kind == sdl::EventKind::ControllerDown) {
    // Buttons add up as bits: 0x1000 and 0x2000 held together are 0x3000, and releasing the first
    // leaves 0x2000.
    slot->buttons |= flag;
  } else {
    slot->buttons &= ~flag;
  }
  return send_state_of(mapper, sink, *slot);
}

SendResult on_added(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  // A second arrival of the same id would make a duplicate slot, and a controller beyond the limit
  // has no bit in the 16-bit mask.
  if (find_slot(mapper, event.instance_id) != nullptr || mapper.gamepads.size() >= kMaxGamepads) return {};
  GamepadSlot slot;
  slot.id = event.instance_id;
  mapper.gamepads.push_back(slot);
  const std::size_t number = mapper.gamepads.size() - 1;
  logging::info(kTarget, "gamepad bağlandı (slot " + std::to_string(number) + ")");
  // The slot is kept although the host is not told.
  if (mapper.scope == InputScope::View) return {};
  return send_arrival(sink, number, active_gamepad_mask(mapper.gamepads.size()));
}

SendResult on_removed(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  auto& slots = mapper.gamepads;
  const auto first = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.id == event.instance_id; });
  if (first == slots.end()) return {};
  // Taken before the erase, which invalidates the iterator.
  const auto number = static_cast<std::size_t>(first - slots.begin());
  // Later controllers take the next lower numbers; the host learns of it through the smaller mask.
  std::erase_if(slots, [&](const auto& s) { return s.id == event.instance_id; });
  logging::info(kTarget, "gamepad ayrıldı (slot " + std::to_string(number) + ")");
  if (mapper.scope == InputScope::View) return {};
  // The mask is computed after the erase: three controllers had 0x7, the two left have 0x3. The
  // zeros put the removed number at rest.
  return sink.gamepad_state(static_cast<std::uint8_t>(number), active_gamepad_mask(slots.size()), 0, 0, 0, 0, 0, 0, 0);
}

}  // namespace

std::uint16_t active_gamepad_mask(std::size_t slot_count) {
  const std::size_t count = std::min(slot_count, kMaxGamepads);
  // Three slots give (1 << 3) - 1 = 0x7, none gives 0. The shift is done in 32 bits because 16
  // slots need 0x10000 before the subtraction yields 0xFFFF.
  return static_cast<std::uint16_t>((std::uint32_t{1} << count) - 1);
}

std::uint32_t gamepad_button_flag(std::uint8_t sdl_button) {
  // Numbers past the table give 0, which on_button takes as a reason to ignore the event.
  return sdl_button < kButtonFlags.size() ? kButtonFlags[sdl_button] : 0;
}

SendResult send_controller_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  switch (event.kind) {
    case sdl::EventKind::ControllerAxis: return on_axis(mapper, sink, event);
    case sdl::EventKind::ControllerDown:
    case sdl::EventKind::ControllerUp: return on_button(mapper, sink, event);
    case sdl::EventKind::ControllerAdded: return on_added(mapper, sink, event);
    case sdl::EventKind::ControllerRemoved: return on_removed(mapper, sink, event);
    default: return {};
  }
}

void reopen_gamepads(const InputMapper& mapper, InputSink& sink) {
  const std::size_t count = std::min(mapper.gamepads.size(), kMaxGamepads);
  // Each announcement carries the mask of the full list, not just of the controllers announced so
  // far.
  const std::uint16_t mask = active_gamepad_mask(mapper.gamepads.size());
  auto note = [](const SendResult& sent) {
    if (!sent) logging::debug(kTarget, std::string("kumanda yeniden tanıtılamadı: ") + sent.error().text());
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto arrived = send_arrival(sink, i, mask);
    note(arrived);
    // No state is sent for a controller whose announcement failed; the loop goes on to the next.
    if (!arrived) continue;
    // In View the controllers are announced but their sticks and buttons are held back.
    if (mapper.scope != InputScope::View) note(send_state(mapper, sink, i));
  }
}

void send_neutral_gamepads(const InputMapper& mapper, InputSink& sink) {
  const std::size_t count = std::min(mapper.gamepads.size(), kMaxGamepads);
  // Only the messages are neutral. The slots keep their values, so reopen_gamepads can send the
  // real state afterwards.
  for (std::size_t i = 0; i < count; ++i)
    (void)sink.gamepad_state(static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 0);
}

}  // namespace orvane::stream::input
