#pragma once
// The dispatcher's log lines, written through the program's logging.

#include <string_view>

namespace orvane::dispatch::log {

void debug(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);

}  // namespace orvane::dispatch::log
