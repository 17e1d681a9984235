/*
 * Checks the probe on a thread blocked on a condition variable, one that spins and one already
 * joined. Subject's constructor returns only once its thread has stored its id, so tid() is usable
 * at once. Its destructor releases and joins the thread.
 */
#include "test_support/thread_state.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A thread that reports its id, then waits on a condition variable or spins until released.
class Subject {
 public:
  explicit Subject(bool spins)
      : thread_([this, spins] {
          tid_.store(::gettid());
          if (spins) {
            while (!released_.load()) {
            }
            return;
          }
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return released_.load(); });
        }) {
    while (tid_.load() == 0) std::this_thread::yield();
  }
  ~Subject() {
    release();
    if (thread_.joinable()) thread_.join();
  }
  pid_t tid() const { return tid_.load(); }
  void release() {
    {
      // Without the lock, the store and the notify could fall between the waiter's check and its
      // sleep, and the wake-up would be lost.
      std::lock_guard lock(mutex_);
      released_.store(true);
    }
    wake_.notify_all();
  }
  void join() {
    release();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> released_{false};
  std::atomic<pid_t> tid_{0};
  // Declared last, so the members its thread uses are built before it starts.
  std::thread thread_;
};

TEST(ThreadState, AWaitingThreadIsAsleepAndASpinningOneIsNot) {
  Subject waiting(false);
  EXPECT_TRUE(wait_until_asleep_or_gone(waiting.tid(), 30s));
  Subject spinning(true);
  EXPECT_FALSE(wait_until_asleep_or_gone(spinning.tid(), 50ms));  // preempted or not, it never sleeps
}

TEST(ThreadState, AnEndedThreadIsGone) {
  Subject spinning(true);
  const pid_t tid = spinning.tid();
  spinning.join();
  // A zero limit leaves a single look, so the thread must already be gone.
  EXPECT_TRUE(wait_until_asleep_or_gone(tid, 0ms));
}

}  // namespace
}  // namespace test_support
