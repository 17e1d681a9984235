#include "stream/playout/playout_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvane::stream::playout {
namespace {

// 48000 samples per second, two channels of 32-bit floats: 384 bytes per millisecond.
constexpr double kBytesPerMs = 384;
constexpr std::int64_t bytes(double ms) {
  return static_cast<std::int64_t>(ms * kBytesPerMs);
}

// Drives one controller through time: each call may first move the clock.
class Driver {
 public:
  PlayoutDecision call(double queued_ms, std::uint64_t advance_ms = 0, double block_ms = 5) {
    now_us_ += advance_ms * 1000;
    return controller.decide(bytes(queued_ms), bytes(block_ms), now_us_);
  }
  // Reaches the priming level exactly: the queue plus a 5 ms block.
  void prime() { ASSERT_EQ(call(controller.prime_level() / kBytesPerMs - 5).device, DeviceAction::Resume); }
  // One two-second window of calls every 100 ms with the queue steady; the last call evaluates it.
  PlayoutDecision window(double queued_ms) {
    PlayoutDecision last;
    for (int i = 0; i < 20; ++i) {
      last = call(queued_ms, 100);
      if (i < 19) {
        EXPECT_FALSE(last.set_rate) << "the window was evaluated early";
      }
    }
    return last;
  }
  // Primes, then finds the queue empty.
  PlayoutDecision drain() {
    prime();
    return call(0, 10);
  }

  PlayoutController controller{kBytesPerMs};

 private:
  std::uint64_t now_us_ = 5'000'000'000;
};

TEST(PlayoutPriming, PlaysOnceQueuePlusBlockReachesTwentyMilliseconds) {
  struct Case {
    std::int64_t queued, incoming;
    bool resumes;
  };
  const std::vector<Case> cases = {
      {0, 7680, true}, {7679, 0, false}, {7000, 679, false}, {7000, 680, true}, {-500, 7680, true}, {7680, -9, true},
  };
  for (const auto& c : cases) {
    PlayoutController controller(kBytesPerMs);
    const auto decision = controller.decide(c.queued, c.incoming, 1'000'000);
    EXPECT_TRUE(decision.put) << c.queued << "+" << c.incoming;
    EXPECT_EQ(decision.device == DeviceAction::Resume, c.resumes) << c.queued << "+" << c.incoming;
    EXPECT_EQ(controller.playing(), c.resumes);
  }
}

TEST(PlayoutOverfull, ThreeHundredMillisecondsIsTheLastLevelThatQueues) {
  PlayoutController at_limit(kBytesPerMs);
  EXPECT_TRUE(at_limit.decide(115'200, 1920, 1'000'000).put);
  EXPECT_EQ(at_limit.stats().discarded, 0U);

  PlayoutController above(kBytesPerMs);
  const auto decision = above.decide(115'201, 1920, 1'000'000);
  EXPECT_FALSE(decision.put);
  EXPECT_FALSE(decision.stalled);
  EXPECT_EQ(decision.device, DeviceAction::None);
  EXPECT_EQ(above.stats().discarded, 1U);
  EXPECT_FALSE(above.playing()) << "an over-full call must not count as priming";
}

TEST(PlayoutOverfull, OneSecondOfOverfullCallsReportsTheStall) {
  struct Call {
    std::uint64_t at_ms;
    double queued_ms;
    bool put, stalled;
  };
  const std::vector<std::vector<Call>> sequences = {
      {{0, 400, false, false}, {600, 400, false, false}, {1000, 400, false, true}},
      // A call at or under the limit in between starts the second over again.
      {{0, 400, false, false},
       {600, 300, true, false},
       {1000, 400, false, false},
       {1999, 400, false, false},
       {2000, 400, false, true}},
      // After a stall the count starts afresh.
      {{0, 301, false, false}, {1000, 301, false, true}, {1500, 301, false, false}, {2500, 301, false, true}},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    PlayoutController controller(kBytesPerMs);
    for (const auto& c : sequences[s]) {
      const auto decision = controller.decide(bytes(c.queued_ms), 1920, 7'000'000 + c.at_ms * 1000);
      EXPECT_EQ(decision.put, c.put) << "sequence " << s << " at " << c.at_ms;
      EXPECT_EQ(decision.stalled, c.stalled) << "sequence " << s << " at " << c.at_ms;
    }
  }
}

TEST(PlayoutDrain, PausesRaisesTargetAndPrimesForTargetPlusPull) {
  // Primed at 20 ms, then empty: the pull is the whole 20 ms, so the new level is
  // (20 + 20) ms + 20 ms = 60 ms.
  Driver d;
  const auto decision = d.drain();
  EXPECT_TRUE(decision.put) << "the block starts the new priming";
  EXPECT_EQ(decision.device, DeviceAction::Pause);
  EXPECT_FALSE(decision.set_rate);
  EXPECT_FALSE(d.controller.playing());
  EXPECT_DOUBLE_EQ(d.controller.target_ms(), 20);
  EXPECT_DOUBLE_EQ(d.controller.prime_level(), 60 * kBytesPerMs);
  EXPECT_EQ(d.controller.stats().reprimes, 1U);
  EXPECT_EQ(d.call(40, 1).device, DeviceAction::None) << "40 + 5 ms is under the new level";
  EXPECT_EQ(d.call(55, 1).device, DeviceAction::Resume);
}

TEST(PlayoutDrain, PrimeLevelIsCappedAtTwoHundredMilliseconds) {
  PlayoutController controller(kBytesPerMs);
  ASSERT_EQ(controller.decide(bytes(290), 0, 1'000'000).device, DeviceAction::Resume);
  EXPECT_EQ(controller.decide(0, 1920, 1'010'000).device, DeviceAction::Pause);
  EXPECT_DOUBLE_EQ(controller.prime_level(), 200 * kBytesPerMs);
}

TEST(PlayoutDrain, TargetNeverExceedsSixtyMilliseconds) {
  Driver d;
  const std::vector<double> targets = {20, 30, 40, 50, 60, 60, 60};
  for (double expected : targets) {
    d.drain();
    EXPECT_DOUBLE_EQ(d.controller.target_ms(), expected);
    EXPECT_DOUBLE_EQ(d.controller.stats().target_ms, expected);
  }
}

TEST(PlayoutDrain, RateGoesBackToNormal) {
  Driver d;
  d.prime();
  // A queue far above the target speeds up one step per two windows: 1.0 -> 1.005 -> 1.01.
  d.window(200);
  EXPECT_FLOAT_EQ(d.window(200).rate, 1.005F);
  d.window(200);
  ASSERT_EQ(d.window(200).rate, 1.01F);
  ASSERT_EQ(d.controller.rate_index(), 3U);
  const auto decision = d.call(0, 10);
  EXPECT_EQ(decision.device, DeviceAction::Pause);
  EXPECT_TRUE(decision.set_rate);
  EXPECT_FLOAT_EQ(decision.rate, 1.0F);
  EXPECT_EQ(d.controller.rate_index(), 1U);
  EXPECT_EQ(d.controller.stats().rate_changes, 3U);
}

TEST(PlayoutTarget, LongCalmLowersTargetToTenAndNoFurther) {
  Driver d;
  d.drain();
  d.drain();
  ASSERT_DOUBLE_EQ(d.controller.target_ms(), 30);
  d.prime();
  // 30 ms steady stays between the target and target + 30 ms: no rate change, only calm. The
  // target sinks 5 ms per 30 s of calm.
  std::vector<double> seen;
  for (int w = 0; w < 90; ++w) {  // three minutes
    EXPECT_FALSE(d.window(30).set_rate) << "window " << w;
    seen.push_back(d.controller.target_ms());
  }
  EXPECT_DOUBLE_EQ(seen[13], 30) << "28 s of calm";
  EXPECT_DOUBLE_EQ(seen[14], 25) << "30 s of calm";
  EXPECT_DOUBLE_EQ(seen[29], 20);
  EXPECT_DOUBLE_EQ(seen[44], 15);
  EXPECT_DOUBLE_EQ(seen[59], 10);
  EXPECT_DOUBLE_EQ(seen[74], 10) << "another 30 s of calm";
  EXPECT_DOUBLE_EQ(seen.back(), 10);
  EXPECT_DOUBLE_EQ(d.controller.stats().window_min_ms, 30);
}

TEST(PlayoutRate, DipSlowsDownAtOnceOneStepPerWindow) {
  Driver d;
  d.prime();
  d.window(200);
  ASSERT_FLOAT_EQ(d.window(200).rate, 1.005F);
  ASSERT_EQ(d.controller.rate_index(), 2U);

  auto decision = d.window(1.5);
  EXPECT_TRUE(decision.set_rate);
  EXPECT_FLOAT_EQ(decision.rate, 1.0F);
  EXPECT_DOUBLE_EQ(d.controller.target_ms(), 15) << "a dip raises the target by 5 ms";
  decision = d.window(1.5);
  EXPECT_TRUE(decision.set_rate);
  EXPECT_FLOAT_EQ(decision.rate, 0.995F);
  EXPECT_EQ(d.controller.rate_index(), 0U);
  EXPECT_FALSE(d.window(1.5).set_rate) << "already at the slowest rate";
  EXPECT_EQ(d.controller.rate_index(), 0U);
}

TEST(PlayoutRate, FasterNeedsTwoWindowsInARow) {
  // With the target at 10 ms and a small pull, "well above" means over 40 ms; over 90 ms wants the
  // fastest rate, but each step is one level.
  struct Case {
    std::vector<double> windows;
    std::uint64_t final_index;
  };
  const std::vector<Case> cases = {
      {{200}, 1},
      {{200, 200}, 2},
      {{200, 30, 200}, 1},  // a window at the wanted rate resets the count
      {{200, 30, 200, 200}, 2},
      {{60, 60}, 2},         // between 40 and 90 ms wants one step up
      {{200, 200, 200}, 2},  // the count restarts after a step
      {{200, 200, 200, 200}, 3},
      {{200, 200, 200, 200, 200, 200}, 3},
  };
  for (const auto& c : cases) {
    Driver d;
    d.prime();
    for (double q : c.windows) d.window(q);
    EXPECT_EQ(d.controller.rate_index(), c.final_index) << "windows: " << c.windows.size();
  }
}

TEST(PlayoutRate, QueueUnderTargetSlowsDownOnlyOnSecondWindowWithoutDip) {
  Driver d;
  d.drain();  // target 20
  d.prime();
  EXPECT_FALSE(d.window(12).set_rate);
  const auto decision = d.window(12);
  EXPECT_TRUE(decision.set_rate);
  EXPECT_FLOAT_EQ(decision.rate, 0.995F);
}

TEST(PlayoutPull, PullPeakFollowsDropsAndDecaysWithHalfLifeOfFiveSeconds) {
  Driver d;
  d.prime();      // reference 20 ms
  d.call(4, 10);  // pulled 16 ms
  EXPECT_NEAR(d.controller.stats().pull_peak_ms, 16, 1e-9);
  d.call(9, 5000, 0);  // five seconds later: halved, and 9 > 4 + 0 pulls nothing
  EXPECT_NEAR(d.controller.stats().pull_peak_ms, 8, 1e-6);
}

}  // namespace
}  // namespace orvane::stream::playout
