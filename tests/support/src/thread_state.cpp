/*
 * Reads the one-letter state from the thread's stat file under /proc/self/task and polls it every
 * millisecond until it is no longer Running.
 */
#include "test_support/thread_state.h"

#include <fstream>
#include <iterator>
#include <string>

#include "test_support/wait_until.h"

namespace test_support {
namespace {

enum class ThreadState { Running, Asleep, Gone };

ThreadState state_of(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  if (!file) return ThreadState::Gone;
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // "tid (name) S ...": the name may hold spaces and parentheses, so the state follows the last ')'.
  const auto name_end = stat.rfind(')');
  // In "7 (a) S" the last ')' is at index 4 and the state at 6; text that stops before the state
  // counts as Gone.
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return ThreadState::Gone;
  switch (stat[name_end + 2]) {
    case 'S': return ThreadState::Asleep;
    case 'Z':
    case 'X': return ThreadState::Gone;
    // Uninterruptible sleep (D) lands here too, so the wait goes on.
    default: return ThreadState::Running;
  }
}

}  // namespace

bool wait_until_asleep_or_gone(pid_t tid, std::chrono::milliseconds limit) {
  return wait_until([tid] { return state_of(tid) != ThreadState::Running; }, limit, std::chrono::milliseconds(1));
}

}  // namespace test_support
