#pragma once
// The pump's handling of one SDL event of a batch: what a live stream or a waiting full-screen
// window makes of it. Main thread.

#include <cstdint>

#include "sdl/sdl_events.h"
#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

// One event, under the live connection's lock taken for this one event. A failed send is counted
// in `send_errors` and logged at debug level; it never stops the batch.
void handle_event_locked(InputMapper& mapper, const sdl::InputEvent& event, std::uint8_t lease_switch_count);

}  // namespace orvane::stream::input
