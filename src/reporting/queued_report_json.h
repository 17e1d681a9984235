#pragma once
// One queued report as a JSON object, as the queue file and the page's report list hold it.

#include <nlohmann/json.hpp>

#include "reporting/queued_report.h"

namespace orvane::reporting {

// Keys in the order id, kind, code, message, detail, at, appVersion, attachLog[, context].
nlohmann::ordered_json report_to_json(const QueuedReport& report);

}  // namespace orvane::reporting
