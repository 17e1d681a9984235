/*
 * Lays out one event as text in the order time, level, target, message and fields, appending each
 * part as it stands.
 */
#include "logging/line_format.h"

#include "logging/utc_micros.h"
#include "logging/utc_time.h"

namespace orvane::logging {
namespace {

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, const Event& event) {
  std::string line = format_utc_micros(when);
  line += ' ';
  const std::string_view name = level_name(event.level);
  // Right-aligns the level: "INFO" gets one space in front, "ERROR" none. The subtraction is
  // unsigned, so no name may be longer than 5.
  line.append(5 - name.size(), ' ');
  line += name;
  line += ' ';
  line += event.target;
  line += ": ";
  line += event.message;
  for (const auto& f : event.fields) {
    // Each field brings its own leading space, so an event without fields ends right after its
    // message.
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

}  // namespace orvane::logging
