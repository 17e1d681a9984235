#pragma once
// The mouse and the wheel as the host sees them: relative motion on the full-screen surface,
// positions against the drawn picture on the embedded one, buttons 1 to 5, and the wheel in the
// high-resolution form with the notch form as fallback. Only in the scope Full. Main thread only.

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

inline constexpr std::uint8_t kMouseButtonPress = 7;
inline constexpr std::uint8_t kMouseButtonRelease = 8;
inline constexpr int kWheelFineUnit = 120;  // one notch
inline constexpr int kWheelNotchLimit = 127;

// A mouse motion, button or wheel event sent to the host; every other event, and any event outside
// the scope Full, sends nothing. The error is the send that failed.
SendResult send_mouse_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event);

// A release for every button held at the host; the list ends empty. Failed sends are dropped.
void release_mouse_buttons(InputMapper& mapper, InputSink& sink);

}  // namespace orvane::stream::input
