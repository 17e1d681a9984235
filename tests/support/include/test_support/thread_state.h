#pragma once
// Whether a thread of this process is blocked, read from the kernel's own view of it: for tests that
// must know another thread has reached a wait (a lock, a condition variable, a join) before they go on.

#include <sys/types.h>

#include <chrono>

namespace test_support {

// Waits until the thread sleeps in the kernel or has ended, for at most `limit`; answers whether it
// did. A thread that is only preempted does not count as asleep.
bool wait_until_asleep_or_gone(pid_t tid, std::chrono::milliseconds limit);

}  // namespace test_support
