#pragma once
// The time stamp of log lines.

#include <chrono>
#include <string>

namespace orvane::logging {

// The instant as YYYY-MM-DDTHH:MM:SS.ffffffZ (microseconds).
std::string format_utc_micros(std::chrono::system_clock::time_point t);

}  // namespace orvane::logging
