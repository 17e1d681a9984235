#include "shell/main_loop/main_loop_timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// Iterates the default context, as the main loop does, until `done`.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainLoopTimer, StepsRunOnTheLoopsThreadUntilOneAnswersFalseAndTheStepIsThenReleased) {
  // Set from another thread, as the presenter's ticker is, the steps still run where the loop runs.
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::thread setter([&, held = std::move(held)]() mutable {
    repeat_on_default_context(1ms, [&ran_on, held] {
      ran_on.push_back(std::this_thread::get_id());
      return ++*held < 3;
    });
  });
  setter.join();
  iterate_until([&] { return watch.expired(); });
  ASSERT_EQ(ran_on.size(), 3u);
  for (const auto& id : ran_on) EXPECT_EQ(id, loop_thread);
  // Nothing of the timer is left on the context: a later iteration runs no step.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran_on.size(), 3u);
}

TEST(MainLoopTimer, TwoTimersKeepTheirOwnSteps) {
  int first = 0;
  int second = 0;
  repeat_on_default_context(1ms, [&] { return ++first < 2; });
  repeat_on_default_context(2ms, [&] { return ++second < 4; });
  iterate_until([&] { return first == 2 && second == 4; });
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 4);
}

}  // namespace
}  // namespace orvane::shell
