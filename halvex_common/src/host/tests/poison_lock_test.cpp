#include "host/poison_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace halvex::host {
namespace {

template <class Take>
void fail_while_holding(Take take) {
  try {
    auto guard = take();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonLockTest, FailureWhileHoldingPoisonsEveryLaterTake) {
  PoisonMutex mutex;
  { auto ok = mutex.lock(); EXPECT_TRUE(ok.has_value()); }
  EXPECT_FALSE(mutex.poisoned());
  fail_while_holding([&] { return mutex.lock(); });
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value());

  PoisonSharedMutex by_writer;
  fail_while_holding([&] { return by_writer.write(); });
  EXPECT_FALSE(by_writer.read().has_value());
  EXPECT_FALSE(by_writer.write().has_value());

  PoisonSharedMutex by_reader;
  fail_while_holding([&] { return by_reader.read(); });
  EXPECT_FALSE(by_reader.write().has_value());
}

TEST(PoisonLockTest, AnExceptionAlreadyInFlightDoesNotPoison) {
  // A lock taken and released during the unwinding of another failure saw no failure itself.
  PoisonMutex mutex;
  struct TakesDuringUnwind {
    PoisonMutex& m;
    ~TakesDuringUnwind() { auto g = m.lock(); }
  };
  try {
    TakesDuringUnwind t{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonLockTest, RefusedTakeReleasesTheLock) {
  // A refused take must not keep the lock: another thread can still try and be refused, not hang.
  PoisonSharedMutex lock;
  fail_while_holding([&] { return lock.write(); });
  EXPECT_FALSE(lock.write().has_value());
  bool refused = false;
  std::thread other([&] { refused = !lock.write().has_value(); });
  other.join();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace halvex::host
