/*
 * Checks the start-up snapshot, its JSON form and its announcement, then the millisecond
 * arithmetic behind the logged time. The announcement runs against a fake app handle and a log
 * capture, while the clock tests compare with readings taken directly from the system.
 */
#include <time.h>

#include <gtest/gtest.h>

#include "logging/tests/log_capture.h"
#include "reporting/tests/fake_app_handle.h"
#include "startup/progress.h"
#include "startup/settled_steps.h"
#include "startup/started_at.h"

namespace orvane::startup {
namespace {

TEST(StartupStatus, EmptyProgressIsReady) {
  Progress progress;
  const auto status = progress.snapshot();
  EXPECT_TRUE(status.steps.empty());
  EXPECT_TRUE(status.ready);
  // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed
  // values would not.
  EXPECT_EQ(to_json(status).dump(), R"({"steps":[],"ready":true})");
}

TEST(StartupStatus, ReadyOnlyWhenEveryStepSettled) {
  using S = StartupStepState;
  struct Case {
    std::vector<StartupStep> steps;
    bool ready;
  };
  const Case cases[] = {
      {{{"a", S::Done, 3}, {"b", S::Running, std::nullopt}}, false},
      {{{"a", S::Done, 3}, {"b", S::Failed, 9}}, true},
      {{{"a", S::Pending, std::nullopt}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(all_settled(c.steps), c.ready);
  // The ready flag is set by hand here, because to_json copies it and does not work it out from
  // the steps.
  StartupStatus status{{{"a", S::Done, 12}, {"b", S::Running, std::nullopt}}, false};
  EXPECT_EQ(to_json(status).dump(),
            R"({"steps":[{"key":"a","state":"done","ms":12},{"key":"b","state":"running","ms":null}],"ready":false})");
}

TEST(StartupStatus, AnnouncementEmitsTheSnapshotAndLogs) {
  auto& capture = orvane::testing::LogCapture::install();
  orvane::testing::FakeAppHandle app;
  Progress progress;
  const StartedAt started = started_now();
  announce_startup(app, progress, started);
  ASSERT_EQ(app.count("app:startup"), 1u);
  EXPECT_EQ(app.emitted()[0].second, nlohmann::json::parse(R"({"steps":[],"ready":true})"));
  bool logged = false;
  for (const auto& e : capture.events()) {
    // The number of milliseconds varies from run to run, so only the field's name and its being
    // the sole field are checked.
    if (e.target == "startup" && e.message == "açılış adımları bitti" && e.fields.size() == 1 &&
        e.fields[0].name == "ms")
      logged = true;
  }
  EXPECT_TRUE(logged);
  // A failed emit is dropped quietly: the announcement still logs, and nothing reaches the page.
  app.fail_emit = true;
  // Without this, the line logged by the first announcement would satisfy the last check.
  capture.clear();
  announce_startup(app, progress, started);
  // The fake counts the failed attempt too, which shows that the emit was tried again.
  EXPECT_EQ(app.count("app:startup"), 2u);
  EXPECT_TRUE(capture.contains(logging::Level::Info, "startup", "açılış adımları bitti"));
}

// The cases sit on both sides of a boundary: 999999 ns is still 0 ms and 1000000 ns is 1 ms. From
// 5.5 s to 35.499999999 s the seconds differ by 30, one is borrowed, and 29 s with 999999999 ns
// gives 29999.
TEST(StartedAt, ElapsedMillisecondsAreWholeAndBorrowAcrossASecond) {
  const struct {
    StartedAt since, now;
    uint64_t ms;
  } cases[] = {
      {{5, 0}, {5, 0}, 0},
      {{5, 0}, {5, 999999}, 0},
      {{5, 0}, {5, 1000000}, 1},
      {{5, 999000000}, {6, 0}, 1},
      {{5, 999999999}, {6, 999999998}, 999},
      {{5, 500000000}, {35, 499999999}, 29999},
      {{5, 30000000}, {5, 60000000}, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed_ms(c.since, c.now), c.ms)
        << c.since.seconds << "." << c.since.nanos << " to " << c.now.seconds << "." << c.now.nanos;
  }
}

// The system's monotonic clock, read apart from the code under test.
StartedAt monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return StartedAt{static_cast<uint64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

// Equal instants pass, since two readings in a row may be the same.
bool not_after(const StartedAt& a, const StartedAt& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos <= b.nanos);
}

TEST(StartedAt, TheInstantAndTheElapsedTimeAreOnTheMonotonicClock) {
  const StartedAt before = monotonic_now();
  const StartedAt t = started_now();
  const StartedAt between = monotonic_now();
  const auto ms = elapsed_ms(t);
  const StartedAt after = monotonic_now();
  EXPECT_TRUE(not_after(before, t));
  EXPECT_TRUE(not_after(t, between));
  // The elapsed time was read after `between` and before `after`, so the spans from t to those two
  // bound it from below and above, however slowly the test runs.
  EXPECT_GE(ms, elapsed_ms(t, between));
  EXPECT_LE(ms, elapsed_ms(t, after));
  const StartedAt a_second_ago{t.seconds - 1, t.nanos};
  EXPECT_GE(elapsed_ms(a_second_ago), 1000u);
}

}  // namespace
}  // namespace orvane::startup
