#pragma once
// The level filter: a default level and target=level directives, read from ORVANE_LOG.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace orvane::logging {

inline constexpr const char* kFilterVariable = "ORVANE_LOG";

class LevelFilter {
 public:
  // Comma-separated directives, each "level" or "target=level"; levels are trace, debug, info,
  // warn, error and off, in any letter case. A target matches every target that begins with it;
  // the longest matching directive decides. Targets that no directive matches are off when
  // there is no bare level. None when any directive does not parse.
  static std::optional<LevelFilter> parse(std::string_view text);
  // The filter variable's directives, or "info" when it is unset, not UTF-8 or does not parse.
  static LevelFilter from_env();
  static LevelFilter info() { return *parse("info"); }

  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    int max_level;       // -1 off, else the most verbose level let through
  };
  std::vector<Directive> directives_;
};

}  // namespace orvane::logging
