#pragma once
// Bodies of the page commands of the reporting area. None of them fails.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::reporting {

// log_client_line: the page's line under target "ui": "warn" a warning, "error" an error,
// anything else info; line breaks become blanks, cut to 500 characters, other control characters
// U+FFFD.
void log_client_line(std::string_view level, std::string_view message);

// log_bundle: {"installId", "platform": "linux", "content": the merged log text (2 MiB at most),
// NULs removed, scrubbed}.
nlohmann::ordered_json log_bundle();

// client_install_id.
std::string client_install_id();

// pending_client_reports: {"installId", "platform": "linux", "reports": [...]}.
nlohmann::ordered_json pending_client_reports_payload();

// ack_client_reports: answers null.
void ack_client_reports_command(const std::vector<std::string>& ids);

}  // namespace orvane::reporting
