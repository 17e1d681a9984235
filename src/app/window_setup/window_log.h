#pragma once
// The main window's log lines, through the program's logging.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::window_setup::log {

void info(std::string_view target, std::string_view message, std::optional<std::uint64_t> ms = std::nullopt);
void warn(std::string_view target, std::string_view message);

}  // namespace orvane::window_setup::log
