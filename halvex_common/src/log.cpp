/*
 * Passes log records to one process-wide sink, with a single mutex guarding both its replacement
 * and its use.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>

namespace halvex::log {
namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink& sink_slot() {
  static Sink s;
  return s;
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
}

void emit(Level level, std::string_view target, std::string_view span, std::string_view message,
          std::vector<Field> fields) {
  // Held while the sink runs, so records arrive one at a time and a sink must not call emit or
  // set_sink itself.
  std::lock_guard lock(sink_mutex());
  if (!sink_slot()) return;
  // The record only borrows its texts and fields; a sink that keeps them must copy.
  sink_slot()(Record{level, target, span, message, fields});
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

}  // namespace halvex::log
