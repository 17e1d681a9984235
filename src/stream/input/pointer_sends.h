#pragma once
// The mouse, wheel and controller input that the pump's event and scope steps send to the host.

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

// A mouse, wheel or controller event of a live stream.
SendResult send_pointer_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event);

// Every announced controller told it is at rest with no active controllers (errors ignored).
void rest_gamepads(InputMapper& mapper, InputSink& sink);

}  // namespace orvane::stream::input
