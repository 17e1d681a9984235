#pragma once
// Structured logging: every line has a level, a target and a message, and may carry further
// fields (written as name=value after the message). Any thread may log. Until init_logging (or a
// test) installs the process-wide pipeline, events go nowhere.

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace orvane::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}

  std::string name;
  std::string value;
};

// One event as the pipeline's layers see it; valid only during the call.
struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
inline void log(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields = {}) {
  log(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Error, target, message, fields);
}

// Whether an event of this level and target would pass the installed filter (false before any
// pipeline is installed). Lets callers skip building costly texts.
bool enabled(Level level, std::string_view target);

// Targets of the program's own modules.
namespace targets {
inline constexpr std::string_view kLib = "orvane_desktop_lib";
inline constexpr std::string_view kConfig = "orvane_desktop_lib::config";
inline constexpr std::string_view kLogging = "orvane_desktop_lib::logging";
inline constexpr std::string_view kInstance = "orvane_desktop_lib::instance";
inline constexpr std::string_view kShowSignal = "orvane_desktop_lib::instance::show_signal";
inline constexpr std::string_view kReporting = "orvane_desktop_lib::reporting";
inline constexpr std::string_view kStartup = "startup";
inline constexpr std::string_view kUi = "ui";
inline constexpr std::string_view kStream = "stream";
}  // namespace targets

}  // namespace orvane::logging
