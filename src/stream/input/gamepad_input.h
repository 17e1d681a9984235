#pragma once
// Game controllers as the host sees them: the list of controllers announced to it (at most 16, the
// list index is the controller number on the wire), their sticks after the dead zone, triggers and
// buttons. The slots follow every event; the host hears of them only outside the scope View. Main
// thread only.

#include <cstdint>

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

inline constexpr std::size_t kMaxGamepads = 16;
inline constexpr std::int32_t kStickDeadZone = 1500;
inline constexpr std::uint8_t kGamepadTypeUnknown = 0;
inline constexpr std::uint32_t kGamepadSupportedButtons = 0x3FF7FF;  // every flag of the button table
inline constexpr std::uint16_t kGamepadCapabilities = 0x1 | 0x2;     // analog triggers, rumble

// Bit i for each controller number in use.
std::uint16_t active_gamepad_mask(std::size_t slot_count);

// The protocol flag of a controller button in SDL's order; 0 for a button the host does not know.
std::uint32_t gamepad_button_flag(std::uint8_t sdl_button);

// A controller axis, button, arrival or removal event, while a stream is live; other events send
// nothing. The error is the send that failed.
SendResult send_controller_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event);

// Announces every slot again with its current state, for a new stream or a scope that allows
// controllers again. Failures are logged one by one; the other slots go on.
void reopen_gamepads(const InputMapper& mapper, InputSink& sink);

// Every announced controller at rest with the mask 0, for a scope that turns to View. Errors are dropped.
void send_neutral_gamepads(const InputMapper& mapper, InputSink& sink);

}  // namespace orvane::stream::input
