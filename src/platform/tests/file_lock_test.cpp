// The queue's cross-process lock against a real second process that holds it.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/tests/lock_holder.h"
#include "test_support/temp_dir.h"
#include "test_support/thread_state.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using orvane::testing::LockHolder;

TEST(ExclusiveFileLock, AHolderElsewhereMakesItBusyOnceTheWaitIsOver) {
  test_support::TempDir tmp;
  const auto path = tmp / "queue.lock";
  {
    LockHolder holder(path);
    // Zero means a single try, while 50 ms goes through several retries 10 ms apart; both have to
    // end as busy.
    for (auto wait : {0ms, 50ms}) {
      ExclusiveFileLock lock(path, wait);
      EXPECT_FALSE(lock.held()) << wait.count();
      EXPECT_TRUE(lock.busy()) << wait.count();
    }
  }
  ExclusiveFileLock lock(path, 0ms);  // the holder is gone, and its lock with it
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(lock.busy());
}

TEST(ExclusiveFileLock, TakesTheLockWhenTheHolderLetsGoWithinTheWait) {
  test_support::TempDir tmp;
  const auto path = tmp / "queue.lock";
  LockHolder holder(path);
  std::atomic<pid_t> waiter{0};
  // Both start as the opposite of what is expected, so a thread that never stored its results
  // fails the test.
  std::atomic<bool> held{false}, busy{true};
  std::thread taker([&] {
    // The kernel's id of this thread, since getpid would name the whole process.
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    ExclusiveFileLock lock(path, 60s);
    held = lock.held();
    busy = lock.busy();
  });
  while (waiter == 0) std::this_thread::yield();
  // Releasing earlier could let the first try succeed, and the retry would go untested.
  ASSERT_TRUE(test_support::wait_until_asleep_or_gone(waiter, 10s));  // waiting between its tries
  holder.release();
  // The results are read after the join, when the thread has stored both.
  taker.join();
  EXPECT_TRUE(held);
  EXPECT_FALSE(busy);
}

TEST(ExclusiveFileLock, AFileThatCannotBeOpenedIsNeitherHeldNorBusy) {
  test_support::TempDir tmp;
  std::filesystem::create_directory(tmp / "folder");
  // Opening a folder for writing fails, so the constructor returns before it reaches flock.
  ExclusiveFileLock lock(tmp / "folder", 0ms);  // a folder is no lock file
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.busy());
}

}  // namespace
}  // namespace orvane::platform
