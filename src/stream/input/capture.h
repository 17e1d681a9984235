#pragma once
// Input capture of a surface: keyboard input reaches the host only while it is on. Each change
// closes a period whose counters are logged, lets go of held keys when capture ends, and tells the
// page through "stream:capture". Main thread.

#include <cstdint>

#include "stream/input/input_mapper.h"

namespace orvane::stream::input {

// `surface_key_count` is the embedded window's running count of key-downs it received (ignored for
// the full-screen surface).
void set_capture(InputMapper& mapper, bool on, std::uint32_t surface_key_count);

}  // namespace orvane::stream::input
