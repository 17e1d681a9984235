/*
 * Builds log lines of level, target and message and writes the info and warn ones to standard
 * error, while debug lines are dropped.
 */
#include "lib/dispatch/log.h"

#include <cstdio>
#include <string>

namespace orvane::dispatch::log {

namespace {
void write(const char* level, std::string_view target, std::string_view message) {
  // The newline is part of the string, so the whole line goes out in one fputs call.
  std::string line = std::string(level) + " " + std::string(target) + ": " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}
}  // namespace

void debug(std::string_view, std::string_view) {}
void info(std::string_view target, std::string_view message) { write("INFO", target, message); }
void warn(std::string_view target, std::string_view message) { write("WARN", target, message); }

}  // namespace orvane::dispatch::log
