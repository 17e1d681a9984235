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

struct KeyPress {
  std::uint16_t scancode = 0;
  std::uint16_t modifiers = 0;  // SDL's modifier state
  std::uint8_t action = kKeyDown;
  bool repeat = false;
};

// A key-up for every held key (errors ignored), under the live connection's lock, when a
// connection is present; the set ends empty.
void release_pressed_keys_locked(InputMapper& mapper);

}  // namespace orvane::stream::input
