#pragma once
// The report layer of logging: turns warnings, errors and panics into queued client reports.

#include <optional>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace orvane::report_rules {

// Called by the logging pipeline after each event's line was written. Never fails the caller.
void report_layer_on_event(const logging::Event& event);

}  // namespace orvane::report_rules
