/*
 * Checks Arguments on its own, built from a command name, a JSON value and a flag for a raw body,
 * with no dispatcher around it. The refusal texts are compared whole, so a change to one word of
 * them shows up here.
 */
#include "app/dispatch/arguments.h"

#include <gtest/gtest.h>

#include "app/dispatch/refusal_texts.h"

namespace orvane::dispatch {
namespace {

using nlohmann::json;

// Covers an absent key, a wrong type and a right type out of range: 256 is one more than a u8
// holds.
TEST(Arguments, RefusalsNameTheKeyAndTheCommand) {
  const json object = json::parse(R"({"level":5,"count":256,"flag":"true"})");
  Arguments a("log_client_line", object, false);
  EXPECT_EQ(
      a.text("message").error(),
      "invalid args `message` for command `log_client_line`: command log_client_line missing required key message");
  EXPECT_EQ(a.text("level").error(),
            "invalid args `level` for command `log_client_line`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(a.count("count").error(),
            "invalid args `count` for command `log_client_line`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(a.optional_boolean("flag").error(),
            "invalid args `flag` for command `log_client_line`: invalid type: string \"true\", expected a boolean");
}

TEST(Arguments, OptionalKeysMayBeMissingOrNull) {
  const json object = json::parse(R"({"reason":null})");
  Arguments a("stream_hide_surface", object, false);
  auto reason = a.optional_text("reason");
  ASSERT_TRUE(reason.has_value());
  // The outer result says the read succeeded; the optional inside it is empty, for null just as
  // for an absent key.
  EXPECT_FALSE(reason.value());
  auto covered = a.optional_boolean("covered");
  ASSERT_TRUE(covered.has_value());
  EXPECT_FALSE(covered.value());
}

TEST(Arguments, ARawBodyCannotCarryKeys) {
  const json none;
  Arguments a("stream_set_vsync", none, true);
  EXPECT_EQ(a.boolean("enabled").error(),
            "invalid args `enabled` for command `stream_set_vsync`: command stream_set_vsync expected a value for key "
            "enabled but the IPC call used a bytes payload");
  // With a raw body even an optional key is refused, where a JSON body without it would pass.
  EXPECT_FALSE(a.optional_text("host").has_value());
}

TEST(Arguments, ABodyThatIsNoObjectHasNoKeys) {
  for (const char* body : {"null", "[1,2]", "\"x\"", "3"}) {
    const json object = json::parse(body);
    Arguments a("session_set", object, false);
    EXPECT_EQ(a.text("value").error(),
              "invalid args `value` for command `session_set`: command session_set missing required key value")
        << body;
    // For optional keys such a body acts like an empty object, so the read succeeds.
    EXPECT_TRUE(a.optional_text("windowTitle").has_value()) << body;
  }
}

TEST(Arguments, KeysAreCaseSensitive) {
  const json object = json::parse(R"({"AuthUrl":"https://x"})");
  Arguments a("oauth_open", object, false);
  EXPECT_FALSE(a.text("authUrl").has_value());
}

TEST(Arguments, UnknownCommandTextNamesTheCommand) {
  EXPECT_EQ(unknown_command_text("App_exit"), "command App_exit not found");
}

}  // namespace
}  // namespace orvane::dispatch
