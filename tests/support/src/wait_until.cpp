/*
 * Polls against a steady clock, so a change of the system time cannot stretch the wait; with a
 * zero limit the condition is asked exactly once.
 */
#include "test_support/wait_until.h"

#include <thread>

namespace test_support {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

}  // namespace test_support
