#pragma once
// Keys of a captured stream window: the local shortcuts caught before the host sees them, the
// SDL scancode to Windows virtual-key translation the host expects, and the release of every held
// key when input stops reaching the host. Main thread, with the live connection's lock held.

#include <cstdint>
#include <string>

#include "stream/input/input_mapper.h"
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

// SDL's modifier bits (KMOD_*).
inline constexpr std::uint16_t kModLeftShift = 0x1;
inline constexpr std::uint16_t kModRightShift = 0x2;
inline constexpr std::uint16_t kModLeftCtrl = 0x40;
inline constexpr std::uint16_t kModRightCtrl = 0x80;
inline constexpr std::uint16_t kModLeftAlt = 0x100;
inline constexpr std::uint16_t kModRightAlt = 0x200;
inline constexpr std::uint16_t kModLeftGui = 0x400;
inline constexpr std::uint16_t kModRightGui = 0x800;

// The host's modifier byte.
inline constexpr std::uint8_t kHostShift = 0x1;
inline constexpr std::uint8_t kHostCtrl = 0x2;
inline constexpr std::uint8_t kHostAlt = 0x4;
inline constexpr std::uint8_t kHostWin = 0x8;

// The host's key actions.
inline constexpr std::uint8_t kKeyDown = 3;
inline constexpr std::uint8_t kKeyUp = 4;

struct VirtualKey {
  bool mapped = false;
  std::uint16_t code = 0;
};

// The Windows virtual key of an SDL scancode (a USB HID usage id); unmapped outside 4..231 and for
// keys Windows has no code for.
VirtualKey scancode_to_vk(std::uint32_t scancode);

// "Shift", "Ctrl", "Alt", "Win" of the set bits joined by "+", "yok" for none.
std::string modifier_names(std::uint8_t host_modifiers);

struct KeyPress {
  std::uint16_t scancode = 0;
  std::uint16_t modifiers = 0;  // SDL's modifier state
  std::uint8_t action = kKeyDown;
  bool repeat = false;
};

// One key event of a captured surface: a shortcut, or the key for the host in the scope Full.
// `lease_switch_count` is how many rented machines the digit shortcuts may switch between.
SendResult send_key(InputMapper& mapper, InputSink& sink, const KeyPress& key, std::uint8_t lease_switch_count);

// A key-up for every held key (errors ignored); the set ends empty.
void release_pressed_keys(InputMapper& mapper, InputSink& sink);
// The same under the live connection's lock, when a connection is present.
void release_pressed_keys_locked(InputMapper& mapper);

// The shortcuts that work on a held full-screen window while no stream is live.
void waiting_shortcuts(InputMapper& mapper, const KeyPress& key, std::uint8_t lease_switch_count);

// Logs, once per surface, which road the first Win key-down took to SDL.
void win_key_diagnostic(InputMapper& mapper, std::uint16_t scancode, std::uint16_t raw_key, bool repeat);

}  // namespace orvane::stream::input
