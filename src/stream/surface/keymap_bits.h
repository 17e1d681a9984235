#pragma once
// The pressed keys as the X server's keymap reports them.

#include "stream/surface/key_poll.h"

namespace orvane::stream::surface {

// Unpacks the 32 bytes XQueryKeymap fills (keycode n is bit n % 8 of byte n / 8).
PressedKeys pressed_keys_from_keymap(const char keymap[32]);

}  // namespace orvane::stream::surface
