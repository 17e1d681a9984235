/*
 * Checks the platform layer's threads, interruptible sleep, clocks, bounded string copy and
 * manual-reset event against the real system. Entry functions run on threads made by the layer and
 * leave their findings in atomics or in fields that are read after the join. Timing checks use a
 * steady clock of their own, with lower bounds that are exact and upper bounds that leave slack
 * for a slow machine. The event test first confirms through the kernel's thread state that the
 * waiter is asleep, so that a wait which returned too early can't pass.
 */
#include "platform.h"
#include "test_support.h"
#include "test_support/thread_state.h"
#include "test_support/wait_until.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The name buffer is larger than the 16 bytes Linux allows a thread name with its terminator, so a
// shortened name can't be the probe's own doing.
struct NameProbe {
  char name[32] = "";
  std::atomic<bool> ran{false};
};

void read_own_name(void* raw) {
  auto* probe = static_cast<NameProbe*>(raw);
  pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
  probe->ran.store(true);
}

TEST(Platform, ThreadRunsEntryUnderItsNameShortenedTo15) {
  NameProbe probe;
  CORE_THREAD thread;
  ASSERT_EQ(0, core_thread_create("VideoRecv", read_own_name, &probe, &thread));
  core_thread_join(&thread);
  EXPECT_TRUE(probe.ran.load());
  EXPECT_STREQ("VideoRecv", probe.name);

  NameProbe longName;
  // pthread_setname_np refuses a name over 15 characters instead of cutting it, so the shortening
  // has to happen before the name is set.
  ASSERT_EQ(0, core_thread_create("ANameLongerThanFifteen", read_own_name, &longName, &thread));
  core_thread_join(&thread);
  EXPECT_STREQ("ANameLongerThan", longName.name);
}

struct Sleeper {
  CORE_THREAD thread;
  std::atomic<long> sleptMs{-1};
  std::atomic<bool> sleeping{false};
};

void sleep_long(void* raw) {
  auto* s = static_cast<Sleeper*>(raw);
  // The start is taken before the flag is raised, so the 20 ms the test waits after seeing the
  // flag lie wholly inside the measured time.
  auto start = Clock::now();
  s->sleeping.store(true);
  core_thread_sleep(&s->thread, 5000);
  s->sleptMs.store(elapsed_ms(start));
}

TEST(Platform, InterruptEndsSleepAtNextSlice) {
  Sleeper sleeper;
  ASSERT_EQ(0, core_thread_create("Sleeper", sleep_long, &sleeper, &sleeper.thread));
  ASSERT_TRUE(test_support::wait_until([&] { return sleeper.sleeping.load(); }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(1)));
  core_sleep_ms(20);
  core_thread_interrupt(&sleeper.thread);
  core_thread_join(&sleeper.thread);
  EXPECT_GE(sleeper.sleptMs.load(), 20);
  EXPECT_LT(sleeper.sleptMs.load(), 2500);  // one 50 ms slice after the interrupt, with slack for a busy machine
}

TEST(Platform, SleepUsesWholeTimeAndReturnsAtOnceWhenInterrupted) {
  CORE_THREAD self;
  // This handle never gets a thread. The sleep looks at its interrupted flag, so the flag is set
  // by hand first.
  self.interrupted.store(false);
  auto start = Clock::now();
  core_thread_sleep(&self, 120);
  EXPECT_GE(elapsed_ms(start), 120);

  self.interrupted.store(true);
  start = Clock::now();
  core_thread_sleep(&self, 5000);
  EXPECT_LT(elapsed_ms(start), 20);
  // The sleep leaves the flag set, so a loop around it can still see the interrupt.
  EXPECT_TRUE(core_thread_is_interrupted(&self));

  self.interrupted.store(false);
  start = Clock::now();
  core_thread_sleep(&self, -5);
  EXPECT_LT(elapsed_ms(start), 20);
}

TEST(Platform, ClockIsMonotonicAndMillisecondsFollowMicroseconds) {
  uint64_t us1 = core_time_us();
  core_sleep_ms(15);
  uint64_t us2 = core_time_us();
  EXPECT_GE(us2 - us1, 15000u);
  uint64_t ms = core_time_ms();
  uint64_t us3 = core_time_us();
  // The millisecond reading lies between us2 and us3, so it may not exceed us3 / 1000. The other
  // bound allows it to trail us2 by one millisecond.
  EXPECT_LE(ms, us3 / 1000);
  EXPECT_GE(ms + 1, us2 / 1000);
}

TEST(Platform, CopyStringCopiesTheWholeTextOrLeavesItEmpty) {
  // The size includes the terminator: "abc" fits in 4, but with 3 nothing is kept and the
  // destination becomes empty.
  struct Case {
    const char* source;
    size_t size;
    bool copied;
    const char* left;
  } cases[] = {
      {"abc", 4, true, "abc"}, {"abc", 3, false, ""}, {"abc", 1, false, ""}, {"", 1, true, ""}, {nullptr, 4, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source != nullptr ? c.source : "(null)") + " into " + std::to_string(c.size));
    char destination[8];
    // The fill makes a write past the size visible. The largest size is 4 of 8 bytes, so
    // destination[c.size] stays inside the array.
    std::memset(destination, 'x', sizeof(destination));
    EXPECT_EQ(c.copied, core_copy_string(destination, c.size, c.source));
    EXPECT_STREQ(c.left, destination);
    // Nothing past the destination's size is touched.
    EXPECT_EQ('x', destination[c.size]);
  }
  EXPECT_FALSE(core_copy_string(nullptr, 4, "abc"));
}

struct EventPair {
  CORE_EVENT event;
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> woke{false};
};

void wait_event(void* raw) {
  auto* p = static_cast<EventPair*>(raw);
  // The thread id is published before the wait, so held() can look up this thread's state in the
  // kernel.
  p->waiter.store(static_cast<pid_t>(syscall(SYS_gettid)));
  core_event_wait(&p->event);
  p->woke.store(true);
}

// Whether the waiter is held by the event: asleep in the kernel and not through its wait.
bool held(EventPair& pair) {
  if (!test_support::wait_until([&] { return pair.waiter.load() != 0; }, std::chrono::seconds(10))) return false;
  return test_support::wait_until_asleep_or_gone(pair.waiter.load(), std::chrono::seconds(10)) && !pair.woke.load();
}

TEST(Platform, ManualEventReleasesWaiterAndStaysSetUntilReset) {
  EventPair pair;
  ASSERT_EQ(0, core_event_create(&pair.event));
  CORE_THREAD thread;
  ASSERT_EQ(0, core_thread_create("EventWait", wait_event, &pair, &thread));
  EXPECT_TRUE(held(pair));
  core_event_set(&pair.event);
  core_thread_join(&thread);
  EXPECT_TRUE(pair.woke.load());
  core_event_wait(&pair.event);  // manual reset: still signalled, returns at once
  core_event_reset(&pair.event);
  // Both fields are cleared before the second thread starts. Otherwise held() would look up the
  // finished thread's id and find woke still set.
  pair.woke.store(false);
  pair.waiter.store(0);
  ASSERT_EQ(0, core_thread_create("EventWait", wait_event, &pair, &thread));
  EXPECT_TRUE(held(pair));
  core_event_set(&pair.event);
  core_thread_join(&thread);
  core_event_destroy(&pair.event);
}

}  // namespace
