#pragma once
// UTC time texts.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::logging {

// Seconds since 1970-01-01 00:00:00 UTC as YYYY-MM-DDTHH:MM:SSZ (proleptic Gregorian calendar,
// the year with at least four digits).
std::string format_utc_timestamp(uint64_t seconds);

// Whole seconds since 1970 of the instant; 0 when it is earlier.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace orvane::logging
