#include "app/dispatch/runtime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <set>

#include "test_support/thread_state.h"

namespace orvane::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunOffTheCallingThread) {
  Runtime runtime(2);
  std::promise<std::thread::id> ran;
  runtime.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Runtime, BlockingJobsDoNotWaitForEachOther) {
  // Four jobs that each wait for all four to have started: they finish only when each has a thread.
  Runtime runtime(1, 8);
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking([&] {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (started.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      if (started.load() == 4) ++done;
    });
  }
  ASSERT_TRUE(runtime.wait_idle(10s));
  EXPECT_EQ(done.load(), 4);
}

TEST(Runtime, BlockingWorkLeavesTheTaskWorkersFree) {
  Runtime runtime(1, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait_for(5s); });
  std::promise<void> task_ran;
  runtime.spawn([&] { task_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  EXPECT_TRUE(runtime.wait_idle(5s));
}

TEST(Runtime, EndsOnlyAfterChainedJobs) {
  const pid_t test_thread = ::gettid();
  std::atomic<int> steps{0};
  std::promise<void> leaving;
  auto left = leaving.get_future().share();
  // Declared after the run time, so destroyed just before it.
  struct SaysWhenTheScopeEnds {
    std::promise<void>& leaving;
    ~SaysWhenTheScopeEnds() { leaving.set_value(); }
  };
  {
    Runtime runtime(1, 2);
    runtime.spawn([&] {
      ++steps;
      runtime.spawn_blocking([&, left] {
        // The chain goes on only once the test thread is past the end of the scope and asleep,
        // which from there on it can only be inside the run time's destructor.
        left.wait_for(10s);
        test_support::wait_until_asleep_or_gone(test_thread, 10s);
        ++steps;
        runtime.spawn([&] { ++steps; });
      });
    });
    SaysWhenTheScopeEnds scope_end{leaving};
  }
  EXPECT_EQ(steps.load(), 3);
}

TEST(Runtime, WaitIdleReportsWorkStillRunning) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait_for(5s); });
  EXPECT_FALSE(runtime.wait_idle(50ms));
  EXPECT_EQ(runtime.jobs_in_flight(), 1u);
  release.set_value();
  EXPECT_TRUE(runtime.wait_idle(5s));
}

TEST(Runtime, AFullBlockingPoolQueuesInsteadOfGrowing) {
  Runtime runtime(1, 2);
  std::mutex m;
  std::set<std::thread::id> threads;
  // Every job waits until all six are queued, so none is done before the last arrives and a pool
  // that grew would need a thread for each.
  std::promise<void> all_queued;
  auto queued = all_queued.get_future().share();
  for (int i = 0; i < 6; ++i) {
    runtime.spawn_blocking([&, queued] {
      queued.wait_for(5s);
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    });
  }
  all_queued.set_value();
  ASSERT_TRUE(runtime.wait_idle(10s));
  EXPECT_LE(threads.size(), 2u);
}

// A lane runs a few of its jobs at once and queues the rest; a job of another lane runs meanwhile.
TEST(Runtime, ALaneFullOfWaitingJobsLeavesTheOtherLanesFree) {
  Runtime runtime(1, 8, 2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 6; ++i) {
    runtime.spawn_blocking(
        [&, released] {
          const int now = ++running;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          released.wait_for(10s);
          --running;
          ++done;
        },
        "yavaş");
  }
  for (int i = 0; i < 4; ++i) {
    std::promise<void> other_ran;
    runtime.spawn_blocking([&] { other_ran.set_value(); }, "hızlı");
    EXPECT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready) << i;
  }
  EXPECT_EQ(done.load(), 0);
  release.set_value();
  ASSERT_TRUE(runtime.wait_idle(10s));
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(most.load(), 2);  // never more of the lane at once than its limit
}

}  // namespace
}  // namespace orvane::dispatch
