#pragma once
// Process-wide single-byte values that page commands write and the stream presenter and input mapper
// read on their next tick. Atomic bytes, so no lock is needed and no reader ever sees a torn value.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "stream/input_scope/input_scope.h"

namespace orvane::dispatch {

// Whether the presenter's renderer waits for the vertical blank (false at start).
extern std::atomic<bool> VSYNC_ENABLED;
// How many rented machines the digit shortcuts may switch between (0 at start).
extern std::atomic<std::uint8_t> LEASE_SWITCH_COUNT;

// The page's input permission (Full at start).
using stream::input::input_scope_from_text;
using stream::input::InputScope;
using stream::input::to_string;
extern std::atomic<std::uint8_t> INPUT_SCOPE;
InputScope current_input_scope();
// The page's `stream_set_input_scope`: stores the scope the text names and logs it.
void set_input_scope_from_page(std::string_view text);

// Whether the host streams audio: 0 unknown, 1 present, 2 absent (0 at start; nothing sets 1 or 2).
extern std::atomic<std::uint8_t> HOST_AUDIO_STATE;
// "present", "absent" or "unknown".
std::string_view host_audio_word(std::uint8_t state);

}  // namespace orvane::dispatch
