#pragma once
// The environment as the search for the user's default web browser reads it (the freedesktop way:
// the https handler named in the mimeapps.list files on the XDG configuration and data paths,
// resolved to its desktop entry and the program of that entry's Exec line).

#include <functional>
#include <optional>
#include <string>

namespace orvane::auth {

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

}  // namespace orvane::auth
