// Without a surface the tick pumps SDL only now and then, and each pump's queue keeps only what
// the next surface needs.
#include "stream/presenter/idle_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::stream::presenter {
namespace {

TEST(IdleEvents, PumpsAtMostEveryQuarterSecondAndCleansTheQueueAfterEachPump) {
  std::vector<std::string> calls;
  std::vector<std::uint64_t> pumped_at;
  std::uint64_t now_us = 7'000'000;
  IdleEvents idle(IdleEventsSdl{[&] {
                                  calls.push_back("pump");
                                  pumped_at.push_back(now_us);
                                },
                                [&] { calls.push_back("drop"); }});
  // One second of 4 ms ticks, and a late tick after a long pause.
  for (int tick = 0; tick <= 250; ++tick, now_us += 4'000) idle.tick(now_us);
  now_us += 60'000'000;
  idle.tick(now_us);

  // 250 ms is not a whole number of ticks: each pump comes with the first tick at or past it.
  const std::vector<std::uint64_t> expected = {7'000'000, 7'252'000, 7'504'000, 7'756'000, now_us};
  EXPECT_EQ(pumped_at, expected);
  ASSERT_EQ(calls.size(), 2 * expected.size());
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i], "pump");
    EXPECT_EQ(calls[i + 1], "drop");
  }
}

}  // namespace
}  // namespace orvane::stream::presenter
