#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "stream/presenter/ticker.h"

namespace orvane::stream::presenter {
namespace {

TEST(Ticker, PostsAfterEachPauseUntilTheLoopCloses) {
  // The loop runs each queued tick before the next pause and closes after three.
  int accepted = 0;
  int ticks = 0;
  int pauses = 0;
  std::vector<std::function<void()>> queue;
  TickGate gate(
      [&](std::function<void()> job) {
        if (accepted == 3) return false;
        ++accepted;
        queue.push_back(std::move(job));
        return true;
      },
      [&] { ++ticks; });
  run_ticker(gate, [&] {
    ++pauses;
    for (auto& job : queue) job();
    queue.clear();
  });
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(gate.pending());
}

TEST(Ticker, APendingTickIsNotPostedTwice) {
  // The loop never runs the ticks: after the first post every request is absorbed; the ticker
  // only stops when posting fails, so the test closes the loop after ten pauses.
  int posts = 0;
  int pauses = 0;
  bool closed = false;
  std::vector<std::function<void()>> queue;
  TickGate gate(
      [&](std::function<void()> job) {
        if (closed) return false;
        ++posts;
        queue.push_back(std::move(job));
        return true;
      },
      [] {});
  run_ticker(gate, [&] {
    if (++pauses == 10) {
      closed = true;
      queue.clear();  // the closing loop drops its queue, which clears the pending mark
    }
  });
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(pauses, 10);
}

}  // namespace
}  // namespace orvane::stream::presenter
