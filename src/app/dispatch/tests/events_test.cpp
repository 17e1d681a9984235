/*
 * Checks event names and how emit behaves against a recording FakeApp. valid_name is tried alone
 * first; then emit is called with good and bad names, and the pairs in app.events show what got
 * through to the shell.
 */
#include "app/dispatch/events.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace orvane::dispatch::events {
namespace {

TEST(EventNames, AllElevenPassTheCheck) {
  EXPECT_EQ(kAll.size(), 11u);
  for (auto name : kAll) EXPECT_TRUE(valid_name(name)) << name;
}

TEST(EventNames, OnlyAlphanumericsAndFourSeparators) {
  for (const char* ok : {"a", "a-b/c:d_e", "çağrı:şimdi", "x1"}) EXPECT_TRUE(valid_name(ok)) << ok;
  // The dot and the space are refused although they look like separators, and "\xff" is a lone
  // byte that is not valid UTF-8.
  for (const char* bad : {"", "app shown", "app.shown", "a\nb", "olay!", "\xff"}) EXPECT_FALSE(valid_name(bad)) << bad;
}

TEST(Emit, BroadcastsThroughTheShellAndRefusesBadNames) {
  testing::FakeApp app;
  EXPECT_TRUE(emit(app, kStreamPhase, nlohmann::json{{"phase", "idle"}}).has_value());
  EXPECT_FALSE(emit(app, "bad name", nullptr).has_value());
  EXPECT_TRUE(emit(app, kStreamHotkey, "fullscreen:on").has_value());
  ASSERT_EQ(app.events.size(), 2u);  // the refused name never reaches the shell
  // The fake stores payloads as plain json, so key order plays no part in this comparison.
  EXPECT_EQ(app.events[0], (std::pair<std::string, nlohmann::json>{"stream:phase", {{"phase", "idle"}}}));
  EXPECT_EQ(app.events[1], (std::pair<std::string, nlohmann::json>{"stream:hotkey", "fullscreen:on"}));
}

TEST(Emit, AShellThatCannotSendGivesItsError) {
  testing::FakeApp app;
  app.emit_fails = true;
  const auto sent = emit(app, kStreamCapture, false);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "yayın kapalı");
}

}  // namespace
}  // namespace orvane::dispatch::events
