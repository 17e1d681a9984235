#pragma once
// The text layout of one log line.

#include <chrono>
#include <string>

#include "logging/log.h"

namespace orvane::logging {

// "<UTC time with microseconds> <level right-aligned to 5> <target>: <message>[ name=value...]\n".
// Never any colour codes.
std::string format_line(std::chrono::system_clock::time_point when, const Event& event);

}  // namespace orvane::logging
