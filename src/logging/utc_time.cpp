/*
 * Turns seconds or clock instants into UTC text by integer arithmetic alone, without the C
 * library's calendar functions. Both public formatters end in format_seconds, which splits off the
 * days for civil_from_days and appends the given fraction before the Z. Instants before 1970 are
 * clamped to 0 first, since the formatter takes unsigned seconds.
 */
#include "logging/utc_time.h"

#include <cstdio>

#include "logging/utc_micros.h"

namespace orvane::logging {
namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a civil date, over 400-year eras of 146,097 days with the year
// starting in March.
Civil civil_from_days(int64_t z) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. 2000-02-29 is day
  // 11016: z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, which gives day 29, month 2 and
  // year 1999 + 1.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{m <= 2 ? y + 1 : y, m, d};
}

std::string format_seconds(uint64_t seconds, const char* fraction) {
  const Civil c = civil_from_days(static_cast<int64_t>(seconds / 86400));
  const uint64_t sod = seconds % 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u%sZ", static_cast<long long>(c.year), c.month, c.day,
                static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod % 3600 / 60),
                static_cast<unsigned>(sod % 60), fraction);
  return buf;
}

}  // namespace

std::string format_utc_timestamp(uint64_t seconds) {
  return format_seconds(seconds, "");
}

uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::string format_utc_micros(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Clamped before the split, as a negative remainder would turn into a huge unsigned fraction.
  if (us < 0) us = 0;
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06u", static_cast<unsigned>(us % 1000000));
  return format_seconds(static_cast<uint64_t>(us / 1000000), frac);
}

}  // namespace orvane::logging
