/*
 * Writes window set-up log lines to standard error; info lines may end in a duration, warn lines
 * have none.
 */
#include "lib/window_setup/window_log.h"

#include <cstdio>
#include <string>

namespace orvane::window_setup::log {

namespace {
void write(const char* level, std::string_view target, std::string_view message, std::optional<std::uint64_t> ms) {
  std::string line = std::string(level) + " " + std::string(target) + ": " + std::string(message);
  // Only nullopt leaves the suffix out: a duration of 0 is still written, as " ms=0".
  if (ms) line += " ms=" + std::to_string(*ms);
  line += "\n";
  std::fputs(line.c_str(), stderr);
}
}  // namespace

void info(std::string_view target, std::string_view message, std::optional<std::uint64_t> ms) {
  write("INFO", target, message, ms);
}
void warn(std::string_view target, std::string_view message) { write("WARN", target, message, std::nullopt); }

}  // namespace orvane::window_setup::log
