#pragma once
// The environment that decides whether the main window's frame comes off.

#include <functional>
#include <optional>
#include <string>

namespace orvane::window_setup {

// Reads one environment variable: none when unset. The value is its bytes as they are, which need
// not be UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

EnvLookup process_env();

}  // namespace orvane::window_setup
