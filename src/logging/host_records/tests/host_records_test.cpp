// The host library's records as events of the program's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.hpp"
#include "logging/host_records/host_records.h"
#include "logging/tests/log_capture.h"

namespace orvane::logging {
namespace {

// Emits one record for each of five host levels and checks the resulting event twice: by its
// level, target and message, and by the end of its formatted line, where the span and the fields
// show up.
TEST(HostRecords, EachRecordIsLoggedAtItsLevelUnderItsTargetWithItsSpanAndFields) {
  auto& capture = orvane::testing::LogCapture::install();
  forward_host_records();
  struct Case {
    halvex::log::Level level;
    Level logged;
    const char* target;
    const char* span;
    const char* message;
    std::vector<halvex::log::Field> fields;
    const char* line_end;  // how the line ends after the time and the level
  };
  // Level names are padded to five characters, so the Warn and Info endings begin with a space and
  // the others do not. An empty message leaves two spaces before "span=": one after the target's
  // colon and one in front of the field.
  const std::vector<Case> cases = {
      {halvex::log::Level::Error,
       Level::Error,
       "halvex",
       "",
       "HvStartConnection failed with -1",
       {},
       "ERROR halvex: HvStartConnection failed with -1\n"},
      {halvex::log::Level::Warn,
       Level::Warn,
       "halvex_common::http::server_info",
       "",
       "failed to get external port from host response",
       {{"error", "int: invalid digit found in string"}},
       " WARN halvex_common::http::server_info: failed to get external port from host response error=int: invalid "
       "digit found in string\n"},
      {halvex::log::Level::Info,
       Level::Info,
       "halvex",
       "",
       "stream start called off after its last stage",
       {},
       " INFO halvex: stream start called off after its last stage\n"},
      {halvex::log::Level::Debug,
       Level::Debug,
       "halvex_common::http::pair::client",
       "poll_output",
       "",
       {{"state", "SendPhase1"}, {"return", "Request(Phase1)"}},
       "DEBUG halvex_common::http::pair::client:  span=poll_output state=SendPhase1 return=Request(Phase1)\n"},
      {halvex::log::Level::Trace,
       Level::Trace,
       "halvex_common::crypto::openssl",
       "random_bytes",
       "",
       {{"error", "no entropy"}},
       "TRACE halvex_common::crypto::openssl:  span=random_bytes error=no entropy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_end);
    // Each case starts from an empty capture, so exactly one event is expected after the emit.
    capture.clear();
    halvex::log::emit(c.level, c.target, c.span, c.message, c.fields);
    const auto events = capture.events();
    // Has to end the test on failure, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.logged);
    EXPECT_EQ(events[0].target, c.target);
    EXPECT_EQ(events[0].message, c.message);
    const std::string& line = events[0].line;
    const std::string end = c.line_end;
    // Keeps the subtraction below from wrapping: with a line shorter than the ending, substr would
    // get a huge position and throw.
    ASSERT_GE(line.size(), end.size());
    // Only the tail is compared, since the time at the front differs from run to run.
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
  }
  // Takes log_record off the host library again, so that records emitted later no longer reach
  // this program's log.
  halvex::log::set_sink({});
}

}  // namespace
}  // namespace orvane::logging
