#pragma once
// The report layer of logging: turns warnings, errors and panics into queued client reports.

#include <optional>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace orvane::report_rules {

// "error", "panic", or none when the event is not reported.
std::optional<std::string> report_kind_for_event(bool is_error, std::string_view target, std::string_view message);

// Called by the logging pipeline after each event's line was written. Never fails the caller.
void report_layer_on_event(const logging::Event& event);

}  // namespace orvane::report_rules
