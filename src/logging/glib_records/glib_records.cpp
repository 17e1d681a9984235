/*
 * Replaces GLib's log writer with one that turns each record into an event of the program's log.
 * GLib calls write_record with the record's flags and fields; it picks out the domain and the
 * message, maps the flags to a level and logs the result if the filter lets it through.
 */
#include "logging/glib_records/glib_records.h"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace orvane::logging {
namespace {

Level level_of(GLogLevelFlags flags) {
  // The flags are a bit mask that can carry other bits beside the level, so they are tested with &
  // and from the most severe down.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
  return Level::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A negative length marks a null-terminated string; otherwise the length bounds the text, which
  // need not end in a null.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain = "default";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      if (auto text = field_text(fields[i]); !text.empty()) domain = text;
    } else if (key == "MESSAGE") {
      message = field_text(fields[i]);
    }
  }
  const Level level = level_of(flags);
  std::string target = "glib::";
  target += domain;
  if (enabled(level, target)) log(level, target, message);
  // A record that the filter dropped counts as handled too.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_records() {
  // GLib ends the process when a second writer is set.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_record, nullptr, nullptr); });
}

}  // namespace orvane::logging
