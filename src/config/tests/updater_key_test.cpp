/*
 * Runs the key rule over combinations of version, built-in key and environment value, then checks
 * the length of the key configured into this build. The rule takes all three as parameters, so the
 * process environment plays no part.
 */
#include "config/updater_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/updater_key_rule.h"

namespace {

using orvane::config::updater_public_key_for;

struct KeyCase {
  const char* name;
  const char* version;
  const char* built_in;
  // Null stands for an unset variable.
  const char* env;
  std::optional<std::string> expected;
};

TEST(UpdaterKey, DevelopmentBuildsAloneTakeTheEnvironmentKey) {
  // A missing built-in key gives none only if the environment cannot supply one: the last row has
  // a development version and still gets TESTKEY.
  const KeyCase cases[] = {
      {"dev build, key in env", "0.1.84-dev.1", "BUILTIN", "TESTKEY", "TESTKEY"},
      {"dev build, env unset", "0.1.84-dev.1", "BUILTIN", nullptr, "BUILTIN"},
      {"dev build, env blank", "0.1.84-dev.1", "BUILTIN", "  ", "BUILTIN"},
      {"release build ignores env", "0.1.84", "BUILTIN", "TESTKEY", "BUILTIN"},
      {"pre-release that is no dev build", "0.1.84-rc.1", "BUILTIN", "TESTKEY", "BUILTIN"},
      {"no built-in key", "0.1.84", "", nullptr, std::nullopt},
      {"no built-in key, dev env", "0.1.84-dev.2", "", "TESTKEY", "TESTKEY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updater_public_key_for(c.version, c.built_in, c.env), c.expected) << c.name;
  }
}

// The key configured into this build is a minisign public-key file in base64: 152 characters.
TEST(UpdaterKey, BuiltInKeyHasTheMinisignFileLength) {
  // A key that was cut short or gained a line break on its way through the build changes this
  // count.
  EXPECT_EQ(std::string(ORVANE_UPDATER_PUBKEY_FOR_TESTS).size(), 152u);
}

}  // namespace
