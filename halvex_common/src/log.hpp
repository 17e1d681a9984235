#pragma once
// The package's structured log records. The application installs a sink that forwards them to its
// own logging; without a sink they are dropped.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string name;
  std::string value;
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view span;  // name of the enclosing span, may be empty
  std::string_view message;
  const std::vector<Field>& fields;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function drops every record.
void set_sink(Sink sink);

void emit(Level level, std::string_view target, std::string_view span, std::string_view message,
          std::vector<Field> fields = {});

const char* level_name(Level level);

}  // namespace halvex::log
