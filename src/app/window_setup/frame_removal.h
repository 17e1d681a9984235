#pragma once
// Whether the main window's frame comes off: on request (ORVANE_DECORATIONS=0), or on the tiling
// Wayland compositors that draw no title bars of their own.

#include "app/window_setup/frame_rules.h"

namespace orvane::window_setup {

bool should_remove_frame(const EnvLookup& env);

}  // namespace orvane::window_setup
