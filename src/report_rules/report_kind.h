#pragma once
// Which log events the report layer turns into reports.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::report_rules {

// "error", "panic", or none when the event is not reported.
std::optional<std::string> report_kind_for_event(bool is_error, std::string_view target, std::string_view message);

}  // namespace orvane::report_rules
