#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "stream/presenter/tick_gate.h"

namespace orvane::stream::presenter {
namespace {

// A main-thread loop that keeps posted jobs until the test runs or drops them.
struct FakeLoop {
  bool accepting = true;
  std::vector<std::function<void()>> queued;

  MainThreadPost poster() {
    return [this](std::function<void()> job) {
      if (!accepting) return false;  // the job is dropped here, unrun
      queued.push_back(std::move(job));
      return true;
    };
  }
  void run_all() {
    auto jobs = std::move(queued);
    queued.clear();
    for (auto& job : jobs) job();
  }
};

TEST(TickGate, RequestsWhileATickIsPendingQueueNothingFurther) {
  FakeLoop loop;
  int ticks = 0;
  TickGate gate(loop.poster(), [&] { ++ticks; });
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(gate.request());
  EXPECT_EQ(loop.queued.size(), 1u);
  loop.run_all();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(gate.pending());
  // The next request after the tick ran queues a new one.
  EXPECT_TRUE(gate.request());
  EXPECT_EQ(loop.queued.size(), 1u);
}

TEST(TickGate, ATickDroppedUnrunClearsThePendingMark) {
  FakeLoop loop;
  int ticks = 0;
  TickGate gate(loop.poster(), [&] { ++ticks; });
  gate.request();
  loop.queued.clear();  // the loop discards its queue without running it
  EXPECT_FALSE(gate.pending());
  EXPECT_EQ(ticks, 0);
}

TEST(TickGate, AClosedLoopRefusesAndLeavesNothingPending) {
  FakeLoop loop;
  loop.accepting = false;
  TickGate gate(loop.poster(), [] {});
  EXPECT_FALSE(gate.request());
  EXPECT_FALSE(gate.pending());
  loop.accepting = true;
  EXPECT_TRUE(gate.request());
  EXPECT_TRUE(gate.pending());
}

TEST(TickGate, ATickThatThrowsStillClearsThePendingMark) {
  FakeLoop loop;
  TickGate gate(loop.poster(), [] { throw std::runtime_error("tick failed"); });
  gate.request();
  EXPECT_THROW(loop.run_all(), std::runtime_error);
  EXPECT_FALSE(gate.pending());
}

TEST(TickGate, AJobRunFromInsideThePostSeesNoPendingTickAfterwards) {
  // On the main thread the post runs the job at once.
  int ticks = 0;
  TickGate gate(
      [](std::function<void()> job) {
        job();
        return true;
      },
      [&] { ++ticks; });
  EXPECT_TRUE(gate.request());
  EXPECT_TRUE(gate.request());
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(gate.pending());
}

}  // namespace
}  // namespace orvane::stream::presenter
