/*
 * Drives FullscreenHold through its public methods on a clock that moves only when a test advances
 * it, so both deadlines can be checked to the millisecond. The fixture's links record each emitted
 * word and count the clears. Most cases start from full screen with an empty record, then announce
 * a hold, stop the stream and tick, checking state, flag and record along the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "stream/hold/fullscreen_hold.h"

namespace orvane::stream::hold {
namespace {

// A hold on a manual clock whose links write down what reached the page and what was cleared.
class HoldFixture : public ::testing::Test {
 protected:
  HoldFixture() : hold_(clock_) {
    hold_.set_links(HoldLinks{
        [this](std::string_view word) { events_.emplace_back(word); },
        [this] { ++overlay_clears_; },
        [this] { ++frame_clears_; },
    });
  }

  // Full screen turned on by the page during a live stream, then the record of it forgotten.
  void start_fullscreen() {
    // A failed ASSERT leaves only this helper; the calling test would go on.
    ASSERT_TRUE(hold_.set_fullscreen_command(true, true, DesktopPoint{960, 540}));
    events_.clear();
  }

  // Declared before hold_, which is built from it and keeps a reference to it.
  base::ManualClock clock_;
  FullscreenHold hold_;
  std::vector<std::string> events_;
  int overlay_clears_ = 0;
  int frame_clears_ = 0;
};

TEST_F(HoldFixture, TheFlagIsToldToThePageOnlyWhenItChanges) {
  EXPECT_TRUE(hold_.set_fullscreen_command(true, true, DesktopPoint{1, 2}));
  EXPECT_TRUE(hold_.set_fullscreen_command(true, true, DesktopPoint{3, 4}));
  EXPECT_FALSE(hold_.set_fullscreen_command(false, true, std::nullopt));
  EXPECT_FALSE(hold_.set_fullscreen_command(false, true, std::nullopt));
  // Four requests but two changes, so two words.
  EXPECT_EQ(events_, (std::vector<std::string>{"fullscreen:on", "fullscreen:off"}));
  // The second live request moved the anchor even though the flag was already on.
  ASSERT_TRUE(hold_.anchor().has_value());
  EXPECT_EQ(hold_.anchor()->x, 3);
  EXPECT_EQ(hold_.anchor()->y, 4);
}

TEST_F(HoldFixture, FullScreenWithoutALiveStreamIsRefusedAndTurnedOff) {
  start_fullscreen();
  EXPECT_FALSE(hold_.set_fullscreen_command(true, false, DesktopPoint{7, 7}));
  EXPECT_FALSE(hold_.is_fullscreen());
  EXPECT_EQ(events_, std::vector<std::string>{"fullscreen:off"});
  EXPECT_EQ(hold_.anchor()->x, 960) << "a refused request leaves the anchor";
}

TEST_F(HoldFixture, HoldingWhileWindowedChangesNothing) {
  // The flag starts off, so the request is refused before the hold state is touched.
  EXPECT_FALSE(hold_.hold_fullscreen());
  EXPECT_EQ(hold_.state().kind, HoldKind::Idle);
}

TEST_F(HoldFixture, AStopWithinTheAnnouncementKeepsFullScreenUntilTheNextStream) {
  start_fullscreen();
  ASSERT_TRUE(hold_.hold_fullscreen());
  // One millisecond short of the 3,000 ms an armed hold waits.
  clock_.advance_ms(2'999);
  hold_.hold_on_stream_end();
  EXPECT_EQ(hold_.state().kind, HoldKind::Transition);
  EXPECT_EQ(frame_clears_, 1);
  EXPECT_EQ(overlay_clears_, 0);
  // The gap between the streams: the held window is wanted without a live stream.
  clock_.advance_ms(9'000);
  // The transition began at 2,999 ms and runs to 12,999 ms; the clock now stands at 11,999 ms.
  EXPECT_TRUE(hold_.tick(false));
  EXPECT_TRUE(hold_.state().seen_gap);
  // The next stream arrives before the deadline: the hold ends, full screen stays.
  EXPECT_FALSE(hold_.tick(true));
  EXPECT_EQ(hold_.state().kind, HoldKind::Idle);
  EXPECT_TRUE(hold_.is_fullscreen());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(overlay_clears_, 0) << "the hold screen's overlay carries over to the new stream";
}

TEST_F(HoldFixture, TheOldStreamStillLiveAtTheFirstTickDoesNotEndTheTransition) {
  start_fullscreen();
  hold_.hold_fullscreen();
  hold_.hold_on_stream_end();
  // With seen_gap still false, a live stream is taken for the old one.
  EXPECT_FALSE(hold_.tick(true));  // the stop has not yet dropped the old connection
  EXPECT_EQ(hold_.state().kind, HoldKind::Transition);
  EXPECT_FALSE(hold_.state().seen_gap);
}

TEST_F(HoldFixture, AStopAfterTheAnnouncementRanOutEndsFullScreenAndTheOverlay) {
  start_fullscreen();
  hold_.hold_fullscreen();
  // Exactly the armed deadline, which already counts as too late.
  clock_.advance_ms(3'000);
  hold_.hold_on_stream_end();
  EXPECT_EQ(hold_.state().kind, HoldKind::Idle);
  EXPECT_FALSE(hold_.is_fullscreen());
  EXPECT_EQ(events_, std::vector<std::string>{"fullscreen:off"});
  EXPECT_EQ(overlay_clears_, 1);
  EXPECT_EQ(frame_clears_, 1);
}

TEST_F(HoldFixture, ATransitionWithoutANewStreamEndsFullScreenAtItsDeadline) {
  start_fullscreen();
  hold_.hold_fullscreen();
  hold_.hold_on_stream_end();
  // One millisecond before the 10,000 ms transition runs out; the next advance lands on the
  // deadline itself.
  clock_.advance_ms(9'999);
  EXPECT_TRUE(hold_.tick(false));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(overlay_clears_, 0) << "the held window still shows the overlay";
  clock_.advance_ms(1);
  EXPECT_FALSE(hold_.tick(false));
  EXPECT_FALSE(hold_.is_fullscreen());
  EXPECT_EQ(events_, std::vector<std::string>{"fullscreen:off"});
  EXPECT_EQ(overlay_clears_, 1);
}

TEST_F(HoldFixture, ASecondHoldDuringTheTransitionMovesItsDeadline) {
  start_fullscreen();
  hold_.hold_fullscreen();
  hold_.hold_on_stream_end();
  // The renewed hold at 8,000 ms moves the deadline from 10,000 to 18,000 ms. The last tick comes
  // at 17,999 ms, long after the first deadline would have ended full screen.
  clock_.advance_ms(8'000);
  EXPECT_TRUE(hold_.tick(false));
  ASSERT_TRUE(hold_.hold_fullscreen());
  EXPECT_EQ(hold_.state().kind, HoldKind::Transition);
  EXPECT_TRUE(hold_.state().seen_gap) << "a renewed hold keeps what it has seen";
  clock_.advance_ms(9'999);
  EXPECT_TRUE(hold_.tick(false));
  EXPECT_TRUE(hold_.is_fullscreen());
}

TEST_F(HoldFixture, AnAnnouncementThatRunsOutFallsBackSilently) {
  start_fullscreen();
  hold_.hold_fullscreen();
  clock_.advance_ms(3'000);
  // The stream never stopped, so the expired announcement must leave full screen as it was.
  EXPECT_FALSE(hold_.tick(true));
  EXPECT_EQ(hold_.state().kind, HoldKind::Idle);
  EXPECT_TRUE(hold_.is_fullscreen());
  EXPECT_TRUE(events_.empty());
  // Neither counter can go below zero, so a zero sum means that neither link was called.
  EXPECT_EQ(overlay_clears_ + frame_clears_, 0);
}

TEST_F(HoldFixture, TurningFullScreenOffEndsAHold) {
  start_fullscreen();
  hold_.hold_fullscreen();
  hold_.hold_on_stream_end();
  hold_.set_fullscreen(false);
  EXPECT_EQ(hold_.state().kind, HoldKind::Idle);
  // No stream is live, yet the black screen is not wanted: the hold is Idle and the flag is off.
  EXPECT_FALSE(hold_.tick(false));
}

TEST(MonitorCentre, RoundsHalvesAwayFromZeroAndStaysInRange) {
  struct Case {
    std::int64_t x, y, width, height;
    std::int32_t cx, cy;
  };
  // The last row's x is 2,147,483,000 + 2,000 = 2,147,485,000, past the 32-bit maximum, so it is
  // held at 2,147,483,647.
  const Case cases[] = {
      {0, 0, 1920, 1080, 960, 540},
      {1920, 0, 2560, 1440, 3200, 720},
      {0, 0, 1, 3, 1, 2},          // 0.5 and 1.5 round up
      {-1921, 0, 1, 1, -1921, 1},  // -1920.5 rounds away from zero
      {2'147'483'000, 0, 4'000, 2, 2'147'483'647, 1},
  };
  for (const Case& c : cases) {
    const DesktopPoint p = monitor_centre(c.x, c.y, c.width, c.height);
    // The message gives the row's input, since the loop shares one expectation between rows.
    EXPECT_EQ(p.x, c.cx) << c.x << "+" << c.width;
    EXPECT_EQ(p.y, c.cy) << c.y << "+" << c.height;
  }
}

}  // namespace
}  // namespace orvane::stream::hold
