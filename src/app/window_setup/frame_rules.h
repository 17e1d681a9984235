#pragma once
// Whether the main window's frame comes off: on request (ORVANE_DECORATIONS=0), or on the tiling
// Wayland compositors that draw no title bars of their own.

#include <functional>
#include <optional>
#include <string>

namespace orvane::window_setup {

// Reads one environment variable: none when unset (or not valid text).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

EnvLookup process_env();

bool should_remove_frame(const EnvLookup& env);

}  // namespace orvane::window_setup
