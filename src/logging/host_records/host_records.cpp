/*
 * Registers log_record as the host library's sink, which passes each record on to the program's
 * log with its level mapped and its span, if it has one, turned into a field.
 */
#include "logging/host_records/host_records.h"

#include <vector>

#include "log.hpp"
#include "logging/log.h"

namespace orvane::logging {
namespace {

Level level_of(halvex::log::Level level) {
  switch (level) {
    case halvex::log::Level::Error: return Level::Error;
    case halvex::log::Level::Warn: return Level::Warn;
    case halvex::log::Level::Info: return Level::Info;
    case halvex::log::Level::Debug: return Level::Debug;
    case halvex::log::Level::Trace: return Level::Trace;
  }
  // Reached only by a value outside the listed enumerators, which is then logged as Info.
  return Level::Info;
}

void log_record(const halvex::log::Record& record) {
  const Level level = level_of(record.level);
  // Asked before the fields are built, so a dropped record costs no copies.
  if (!enabled(level, record.target)) return;
  std::vector<Field> fields;
  fields.reserve(record.fields.size() + 1);
  // The span goes in ahead of the record's own fields; the extra slot reserved above is for it.
  if (!record.span.empty()) fields.emplace_back("span", record.span);
  for (const auto& field : record.fields) fields.emplace_back(field.name, field.value);
  log(level, record.target, record.message, fields);
}

}  // namespace

void forward_host_records() {
  halvex::log::set_sink(&log_record);
}

}  // namespace orvane::logging
