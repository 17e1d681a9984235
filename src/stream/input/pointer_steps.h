#pragma once
// The mouse, wheel and controller side of the pump's input steps: the keyboard side and the pump
// call these at the points where pointer and controller input take part. Main thread, with the
// live connection's lock held where a sink is given.

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

// The mouse buttons held at the host go up; with no sink (no stream) they are forgotten. Either
// way `pressed_buttons` ends empty.
void release_pointer_buttons(InputMapper& mapper, InputSink* sink);

// The controllers announced to the host again, as when input is allowed once more.
void announce_gamepads(InputMapper& mapper, InputSink& sink);

}  // namespace orvane::stream::input
