/*
 * Pins the exact text of a log line and the order in which a pipeline handles an event. Times are
 * fixed, either passed to format_line or returned by the pipeline's clock, so whole lines can be
 * compared.
 */
#include <gtest/gtest.h>

#include "logging/line_format.h"
#include "logging/pipeline.h"

namespace orvane::logging {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(LineFormat, LayoutOfEveryLevel) {
  // 951782400 seconds is 11016 days after the epoch, midnight UTC on 29 February 2000, so the date
  // conversion is tried on a leap day.
  const auto when = system_clock::time_point(seconds(951782400) + microseconds(123456));
  struct Case {
    Level level;
    const char* expected;
  };
  // Level names are right-aligned to five characters, which gives INFO and WARN a second space
  // before them.
  const Case cases[] = {
      {Level::Trace, "2000-02-29T00:00:00.123456Z TRACE ui: a\n"},
      {Level::Debug, "2000-02-29T00:00:00.123456Z DEBUG ui: a\n"},
      {Level::Info, "2000-02-29T00:00:00.123456Z  INFO ui: a\n"},
      {Level::Warn, "2000-02-29T00:00:00.123456Z  WARN ui: a\n"},
      {Level::Error, "2000-02-29T00:00:00.123456Z ERROR ui: a\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(when, Event{c.level, "ui", "a", {}}), c.expected);
  }
}

TEST(LineFormat, FieldsFollowTheMessageAndMicrosecondsArePadded) {
  // 42 microseconds must come out as .000042; without the zero padding it would read as .42 of a
  // second.
  const auto when = system_clock::time_point(seconds(0) + microseconds(42));
  // One number and one text with a space in it: values are written after "=" without quotes.
  const Field fields[] = {{"ms", 12}, {"error", "erişim reddedildi"}};
  EXPECT_EQ(format_line(when, Event{Level::Info, "orvane_desktop_lib", "kapanış hazır", fields}),
            "1970-01-01T00:00:00.000042Z  INFO orvane_desktop_lib: kapanış hazır ms=12 error=erişim reddedildi\n");
}

TEST(LineFormat, NoColourWhateverTheEnvironmentSays) {
  ::setenv("NO_COLOR", "1", 1);
  const auto a = format_line(system_clock::time_point{}, Event{Level::Error, "t", "m", {}});
  ::unsetenv("NO_COLOR");
  const auto b = format_line(system_clock::time_point{}, Event{Level::Error, "t", "m", {}});
  EXPECT_EQ(a, b);
  // Equality alone would also hold if both lines were coloured, so the escape byte is looked for
  // as well.
  EXPECT_EQ(a.find('\x1b'), std::string::npos);
}

TEST(Pipeline, FilterThenLineThenLayers) {
  // Writer and layer append to the same list, so its order shows which ran first.
  std::vector<std::string> order;
  Pipeline p(
      *LevelFilter::parse("warn"), [&](std::string_view line) { order.push_back("line:" + std::string(line)); },
      {[&](const Event& e) { order.push_back("layer:" + std::string(e.message)); }},
      [] { return system_clock::time_point{}; });
  p.dispatch(Event{Level::Info, "x", "held back", {}});
  p.dispatch(Event{Level::Warn, "x", "passes", {}});
  // Two entries, both from the Warn event: the Info event reached neither the writer nor the
  // layer.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "line:1970-01-01T00:00:00.000000Z  WARN x: passes\n");
  EXPECT_EQ(order[1], "layer:passes");
}

}  // namespace
}  // namespace orvane::logging
