#include "app/dispatch/events.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "logging/tests/log_capture.h"

namespace orvane::dispatch::events {
namespace {

TEST(EventNames, AllElevenPassTheCheck) {
  EXPECT_EQ(kAll.size(), 11u);
  for (auto name : kAll) EXPECT_TRUE(valid_name(name)) << name;
}

TEST(EventNames, OnlyAlphanumericsAndFourSeparators) {
  for (const char* ok : {"a", "a-b/c:d_e", "çağrı:şimdi", "x1"}) EXPECT_TRUE(valid_name(ok)) << ok;
  for (const char* bad : {"", "app shown", "app.shown", "a\nb", "olay!", "\xff"}) EXPECT_FALSE(valid_name(bad)) << bad;
}

TEST(Emit, BroadcastsThroughTheShellAndRefusesBadNames) {
  testing::FakeApp app;
  EXPECT_TRUE(emit(app, kStreamPhase, nlohmann::json{{"phase", "idle"}}).has_value());
  EXPECT_FALSE(emit(app, "bad name", nullptr).has_value());
  emit_hotkey(app, "fullscreen:on");
  emit_capture(app, true);
  ASSERT_EQ(app.events.size(), 3u);
  EXPECT_EQ(app.events[0].first, "stream:phase");
  EXPECT_EQ(app.events[1], (std::pair<std::string, nlohmann::json>{"stream:hotkey", "fullscreen:on"}));
  EXPECT_EQ(app.events[2], (std::pair<std::string, nlohmann::json>{"stream:capture", true}));
}

TEST(Emit, AFailedStreamEventIsLoggedAsAWarning) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  testing::FakeApp app;
  app.emit_fails = true;
  emit_phase(app, nlohmann::json{{"phase", "live"}});
  emit_capture(app, false);
  emit_hotkey(app, "exit-fullscreen");
  EXPECT_TRUE(log.contains(logging::Level::Warn, "stream", "faz olayı yayınlanamadı: yayın kapalı"));
  EXPECT_TRUE(log.contains(logging::Level::Warn, "stream", "yakalama olayı yayınlanamadı: yayın kapalı"));
  EXPECT_TRUE(log.contains(logging::Level::Warn, "stream", "kısayol olayı yayınlanamadı: yayın kapalı"));
  EXPECT_EQ(log.events().size(), 3u);
}

}  // namespace
}  // namespace orvane::dispatch::events
