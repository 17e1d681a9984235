/*
 * Checks how filter directives are parsed and applied: which level and target pairs pass, which
 * texts are refused, and what the environment variable yields when it is unset or malformed. The
 * cases are tables, and the first two tests print the directive text on failure so that the row
 * can be found.
 */
#include <gtest/gtest.h>

#include "logging/filter.h"
#include "test_support/temp_dir.h"

namespace orvane::logging {
namespace {

TEST(LevelFilter, DirectivesDecidePerTarget) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool allowed;
  };
  // When several directives match, the longest target decides, whatever its level: with
  // orvane_desktop_lib=error and orvane_desktop_lib::config=trace, the config target passes at
  // Trace, while orvane_desktop_lib::instance falls under the shorter one and loses even Warn.
  // Level names match in either case, and spaces around a directive are ignored.
  const Case cases[] = {
      {"info", Level::Info, "ui", true},
      {"info", Level::Debug, "ui", false},
      {"info", Level::Error, "halvex::client", true},
      {"WARN", Level::Info, "ui", false},
      {"warn", Level::Warn, "ui", true},
      {"off", Level::Error, "ui", false},
      {"info,orvane_desktop_lib::config=debug", Level::Debug, "orvane_desktop_lib::config", true},
      {"info,orvane_desktop_lib::config=debug", Level::Debug, "orvane_desktop_lib", false},
      {"info,orvane_desktop_lib=error,orvane_desktop_lib::config=trace", Level::Trace, "orvane_desktop_lib::config",
       true},
      {"info,orvane_desktop_lib=error,orvane_desktop_lib::config=trace", Level::Warn, "orvane_desktop_lib::instance",
       false},
      {"stream=debug", Level::Debug, "stream.video", true},  // a target matches by its beginning
      {"stream=debug", Level::Error, "ui", false},           // no bare level: unmatched targets are off
      {" debug , ui=off ", Level::Debug, "startup", true},
      {" debug , ui=off ", Level::Error, "ui", false},
  };
  for (const auto& c : cases) {
    auto f = LevelFilter::parse(c.directives);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(f.has_value()) << c.directives;
    EXPECT_EQ(f->allows(c.level, c.target), c.allowed) << c.directives << " / " << c.target;
  }
}

TEST(LevelFilter, UnparsableTextIsRefused) {
  // One bad directive refuses the whole text: "info,ui=" fails although "info" alone parses.
  for (const char* text : {"", "verbose", "ui=loud", "=info", "info,ui=", ",", "a b=info"}) {
    EXPECT_FALSE(LevelFilter::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(LevelFilter, EnvironmentFallsBackToInfo) {
  struct Case {
    std::optional<std::string> value;
    bool debug_allowed;
    bool info_allowed;
  };
  // Debug refused with Info allowed is the mark of the info fallback. The "debug" and "error" rows
  // differ from it on one side each, which shows that a valid value is really used.
  const Case cases[] = {
      {std::nullopt, false, true}, {"nonsense=", false, true},           {"debug", true, true},
      {"error", false, false},     {std::string("d\xffz"), false, true},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Has to be in place before from_env reads the variable, and lasts for one row only.
    test_support::ScopedEnv env(kFilterVariable, c.value);
    auto f = LevelFilter::from_env();
    EXPECT_EQ(f.allows(Level::Debug, "ui"), c.debug_allowed);
    EXPECT_EQ(f.allows(Level::Info, "ui"), c.info_allowed);
  }
}

}  // namespace
}  // namespace orvane::logging
