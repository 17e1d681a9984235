#pragma once
// The queue's file as the report queue and the unclean-exit check read and write it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reporting/queued_report.h"

namespace orvane::reporting {

// Whether ORVANE_REPORTS switches reports off.
bool reports_switched_off();

// <data folder>/pending-reports.json; none without a data folder.
std::optional<std::filesystem::path> pending_reports_path();
// An unreadable or unparsable file is an empty queue.
std::vector<QueuedReport> load_report_queue(const std::filesystem::path& path);
void save_report_queue(const std::filesystem::path& path, const std::vector<QueuedReport>& reports);

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ, the stamp of a new report.
std::string utc_now_text();

}  // namespace orvane::reporting
