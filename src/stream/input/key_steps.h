#pragma once
// The keyboard's steps inside the pump: the translation for the host, the shortcuts, and the
// release of held keys through a sink the caller holds under the live connection's lock.

#include <cstdint>
#include <string>

#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"
#include "stream/input/keyboard.h"

namespace orvane::stream::input {

// The Windows virtual key of an SDL scancode (a USB HID usage id); unmapped outside 4..231 and for
// keys Windows has no code for.
VirtualKey scancode_to_vk(std::uint32_t scancode);

// "Shift", "Ctrl", "Alt", "Win" of the set bits joined by "+", "yok" for none.
std::string modifier_names(std::uint8_t host_modifiers);

// One key event of a captured surface: a shortcut, or the key for the host in the scope Full.
// `lease_switch_count` is how many rented machines the digit shortcuts may switch between.
SendResult send_key(InputMapper& mapper, InputSink& sink, const KeyPress& key, std::uint8_t lease_switch_count);

// A key-up for every held key (errors ignored); the set ends empty.
void release_pressed_keys(InputMapper& mapper, InputSink& sink);

// The shortcuts that work on a held full-screen window while no stream is live.
void waiting_shortcuts(InputMapper& mapper, const KeyPress& key, std::uint8_t lease_switch_count);

// Logs, once per surface, which road the first Win key-down took to SDL.
void win_key_diagnostic(InputMapper& mapper, std::uint16_t scancode, std::uint16_t raw_key, bool repeat);

}  // namespace orvane::stream::input
