/*
 * Table-driven GoogleTest cases for three decisions: when a release is forced, how a loosely
 * written version text is read, and which texts may go into a file name. Each case calls a
 * function of the version rule directly and puts its input into the failure message, so a broken
 * row can be told from its neighbours.
 */
#include "update/version_rule.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane::update;
using nlohmann::json;

TEST(ForcedUpdate, MinimumVersionAgainstTheRunningOne) {
  struct Case {
    json document;
    const char* current;
    bool forced;
  };
  // A braced pair of a string and a value becomes a JSON object, so each row but the last holds an
  // object. In the " v2 " row the minimum reads as 2.0.0, which is above 1.9.9, so the update is
  // forced. The two "kaputt" rows differ only in whether the minimum can be read.
  const Case cases[] = {
      {{{"minVersion", "1.2"}}, "1.1.9", true},
      {{{"minVersion", "1.2"}}, "1.2.0", false},
      {{{"minVersion", "v1.3.0-rc.1"}}, "1.3.0-beta", true},
      {{{"minVersion", "1.3.0-rc.1"}}, "1.3.0", false},  // a release ranks above its pre-releases
      {{{"minVersion", "1.3.0"}}, "1.3.0-rc.9", true},
      {{{"minVersion", "1.3.0-rc.10"}}, "1.3.0-rc.9", true},  // numeric identifiers by value
      {{{"minVersion", "1.3.0-rc.a"}}, "1.3.0-rc.9", true},   // words rank above numbers
      {{{"minVersion", "2.0.0"}}, "10.0.0", false},           // numbers, not text
      {{{"minVersion", "0.1.84"}}, "0.1.84-dev.1", true},
      {{{"minVersion", "1.0.0+b2"}}, "1.0.0+b1", true},  // build metadata breaks a tie
      {{{"minVersion", "1.0.0+b1"}}, "1.0.0", true},
      {{{"minVersion", 2}}, "1.0.0", false},
      {{{"minVersion", nullptr}}, "1.0.0", false},
      {{{"minVersion", "1.2.3.4"}}, "1.0.0", false},
      {{{"minVersion", "abc"}}, "1.0.0", false},
      {{{"minVersion", "01.2.0"}}, "1.0.0", false},
      {{{"minVersion", " v2 "}}, "1.9.9", true},
      {{{"version", "9.9.9"}}, "1.0.0", false},
      {{{"minVersion", "1.0.0"}}, "kaputt", true},
      {{{"minVersion", "nope"}}, "kaputt", false},
      {json::array(), "1.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_forced_update(c.document, c.current), c.forced) << c.document.dump() << " running " << c.current;
  }
}

TEST(VersionText, LenientReadingFillsTheCoreAndKeepsTheSuffix) {
  struct Case {
    const char* text;
    std::optional<std::string> read;  // major.minor.patch|pre|build
  };
  // Both bars are written even when a list is empty, so a build part cannot pass for a
  // pre-release: "1.2+build.01" shows as "1.2.0||build.01".
  auto show = [](const Version& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "|";
    for (size_t i = 0; i < v.pre.size(); ++i) s += (i ? "." : "") + v.pre[i];
    s += "|";
    for (size_t i = 0; i < v.build.size(); ++i) s += (i ? "." : "") + v.build[i];
    return s;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3||"},
      {"  vv1.2-rc.1+7 ", "1.2.0|rc.1|7"},
      {"3", "3.0.0||"},
      {"1.2+build.01", "1.2.0||build.01"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0||"},
      {"18446744073709551616", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"01.2.0", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"", std::nullopt},
      {"x1.2.3", std::nullopt},
      {"\u00A0v1.2.3\u3000", "1.2.3||"},  // white space beyond ASCII is trimmed too
  };
  for (const auto& c : cases) {
    auto read = parse_version_text(c.text);
    // Both sides are optional texts, so a refused reading is compared like any other result.
    EXPECT_EQ(read ? std::optional<std::string>(show(*read)) : std::nullopt, c.read) << "'" << c.text << "'";
  }
}

TEST(VersionText, PlainVersionsAloneMayFormAFileName) {
  for (const char* ok : {"1.2.3", "0.1.85-rc.1+b7", "A-b"}) EXPECT_TRUE(is_plain_version_text(ok)) << ok;
  // "ü" is a letter but not an ASCII one, and the rule takes ASCII letters only.
  for (const char* bad : {"", "1.2/../../x", "1.2 3", "1.2_3", "ü", "1;rm"}) {
    EXPECT_FALSE(is_plain_version_text(bad)) << bad;
  }
}

}  // namespace
