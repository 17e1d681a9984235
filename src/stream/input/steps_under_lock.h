#pragma once
// The pump's event and scope steps for a caller that already holds the live connection's lock;
// `sink` is null while no stream is live. Main thread.

#include <cstdint>

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"
#include "stream/input_scope/input_scope.h"

namespace orvane::stream::input {

// One event. A failed send is counted in `send_errors` and logged at debug level; it never stops
// the batch.
void handle_event(InputMapper& mapper, InputSink* sink, const sdl::InputEvent& event, std::uint8_t lease_switch_count);

// Moves the mapper to `wanted`: leaving Full lets go of held keys and buttons (at the host when a
// stream is live, `sink` non-null; forgotten otherwise), View puts the host's controllers at rest,
// and leaving View announces them again. Nothing happens when the scope is unchanged.
void apply_scope(InputMapper& mapper, InputScope wanted, InputSink* sink);

}  // namespace orvane::stream::input
