/*
 * Checks two start-up decisions against tables of inputs and expected answers: which argument list
 * carries a report message, and which version and value together ask for a test crash. EXPECT_EQ
 * lets the loop go on after a mismatch, so one failing row does not hide the rest.
 */
#include <gtest/gtest.h>

#include "app/run.h"
#include "app/startup_switches.h"

namespace orvane::app {
namespace {

// The result is none only when the switch is not recognised: a switch without a message gets a
// fixed text, while an empty message stays empty.
TEST(ReportSwitch, OnlyAnExactFirstArgument) {
  using Args = std::vector<std::string_view>;
  struct Case {
    Args args;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {{"--report", "x y"}, "x y"},
      {{"--report"}, "kurulum adımı başarısız"},
      {{"--report", ""}, ""},
      {{"--report", "  a  "}, "  a  "},  // taken unchanged
      {{"--Report", "x"}, std::nullopt},
      {{"-report"}, std::nullopt},
      {{"x", "--report"}, std::nullopt},
      {{"--report=x"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(report_switch_message(c.args), c.message);
}

// White space around the word is ignored, its case is not. The last row has the exact word, but a
// version without the dev suffix refuses it.
TEST(TestCrash, OnlyPanicInDevelopmentBuilds) {
  struct Case {
    const char* version;
    const char* value;
    bool crash;
  };
  const Case cases[] = {
      {"0.1.0-dev.1", "panic", true},  {"0.1.0-dev.1", " panic\n", true}, {"0.1.0-dev.1", "\tpanic\r\n ", true},
      {"0.1.0-dev.1", "Panic", false}, {"0.1.0-dev.1", "panic!", false},  {"0.1.0-dev.1", "xpanic", false},
      {"0.1.0-dev.1", "", false},      {"0.1.0-dev.1", nullptr, false},   {"0.1.0-dev.1", "pan\xff", false},
      {"0.1.84", "panic", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test_crash_requested(c.version, c.value), c.crash) << c.version << " " << (c.value ? c.value : "(unset)");
}

}  // namespace
}  // namespace orvane::app
