#include <gtest/gtest.h>

#include "logging/utc_micros.h"
#include "logging/utc_time.h"

namespace orvane::logging {
namespace {

TEST(UtcTime, CivilDatesAcrossEras) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {59, "1970-01-01T00:00:59Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // leap day of a century divisible by 400
      {951868800, "2000-03-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year: 28 Feb is followed by 1 Mar
      {4107456000, "2100-02-28T00:00:00Z"},
      {1718454896, "2024-06-15T12:34:56Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},  // five-digit year
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.seconds), c.text) << c.seconds;
  // The largest value still gives a date rather than garbage.
  const auto max = format_utc_timestamp(UINT64_MAX);
  EXPECT_EQ(max.back(), 'Z');
  EXPECT_EQ(max.substr(max.size() - 10), "T07:00:15Z") << max;  // 2^64-1 mod 86400 = 25215 s
}

TEST(UtcTime, MicrosecondsForLogLines) {
  using namespace std::chrono;
  EXPECT_EQ(format_utc_micros(system_clock::time_point(seconds(1718454896) + microseconds(7))),
            "2024-06-15T12:34:56.000007Z");
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
}

}  // namespace
}  // namespace orvane::logging
