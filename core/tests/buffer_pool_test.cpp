// The buffer pool of the receive paths: no buffer lent out twice, growth under a burst that is
// kept for the next one, the order of reuse, and buffers given back from another thread.
#include "buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(BufferPool, ABurstBeyondThePoolGrowsItOnceAndTheNextBurstReusesTheSameBuffers) {
  CORE_BUFFER_POOL pool;
  pool.reset(1500, 8);
  std::vector<uint8_t*> burst;
  for (int i = 0; i < 50; ++i) {
    uint8_t* b = pool.acquire();
    ASSERT_NE(b, nullptr);
    std::fill(b, b + 1500, static_cast<uint8_t>(i));  // the whole buffer is the caller's
    burst.push_back(b);
  }
  const std::set<uint8_t*> first(burst.begin(), burst.end());
  EXPECT_EQ(first.size(), burst.size()) << "a buffer was lent out twice";
  EXPECT_EQ(pool.owned(), 50u);
  EXPECT_EQ(pool.available(), 0u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(burst[i][0], static_cast<uint8_t>(i));
    EXPECT_EQ(burst[i][1499], static_cast<uint8_t>(i));
  }
  for (uint8_t* b : burst) pool.release(b);
  EXPECT_EQ(pool.available(), 50u);

  std::set<uint8_t*> second;
  for (int i = 0; i < 50; ++i) second.insert(pool.acquire());
  EXPECT_EQ(second, first);
  EXPECT_EQ(pool.owned(), 50u);
  for (uint8_t* b : second) pool.release(b);
}

// A stream gives back a frame's buffers and takes the next frame's: the buffers given back last,
// still in the cache, are lent first, and the reserve made at the start only when none is left.
TEST(BufferPool, TheBuffersGivenBackLastAreLentFirstAndTheReserveLast) {
  CORE_BUFFER_POOL pool;
  pool.reset(64, 4);
  uint8_t* a = pool.acquire();
  uint8_t* b = pool.acquire();
  uint8_t* c = pool.acquire();
  pool.release(a);
  pool.release(c);
  EXPECT_EQ(pool.acquire(), c);
  pool.release(b);
  EXPECT_EQ(pool.acquire(), b);
  EXPECT_EQ(pool.acquire(), a);
  uint8_t* reserve = pool.acquire();
  EXPECT_TRUE(reserve != a && reserve != b && reserve != c);
  EXPECT_EQ(pool.owned(), 4u);
  EXPECT_EQ(pool.available(), 0u);
  for (uint8_t* buffer : {a, b, c, reserve}) pool.release(buffer);
}

TEST(BufferPool, RecordsComeBackValueInitialised) {
  struct Record {
    int a;
    char bytes[40];
  };
  CORE_RECORD_POOL<Record> pool;
  pool.reset(1);
  Record* r = pool.acquire();
  r->a = 7;
  r->bytes[39] = 'x';
  pool.release(r);
  Record* again = pool.acquire();
  EXPECT_EQ(again, r);
  EXPECT_EQ(again->a, 0);
  EXPECT_EQ(again->bytes[39], 0);
  pool.release(again);
}

using BufferPoolDeathTest = ::testing::Test;

TEST_F(BufferPoolDeathTest, ABufferGivenBackTwiceOrToAnotherPoolEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CORE_BUFFER_POOL pool;
        pool.reset(64, 2);
        uint8_t* b = pool.acquire();
        pool.release(b);
        pool.release(b);
      },
      "did not lend it out");
  EXPECT_DEATH(
      {
        CORE_BUFFER_POOL one;
        CORE_BUFFER_POOL other;
        one.reset(64, 1);
        other.reset(64, 1);
        other.release(one.acquire());
      },
      "did not lend it out");
  EXPECT_DEATH(
      {
        CORE_BUFFER_POOL pool;
        pool.reset(64, 1);
        pool.acquire();
        pool.clear();
      },
      "still lent out");
}

// The receive thread takes while the decode thread gives back: every buffer in use at a time
// is a different one.
TEST(BufferPool, BuffersGivenBackOnAnotherThreadAreNeverLentTwice) {
  CORE_BUFFER_POOL pool;
  pool.reset(256, 16);
  constexpr int kBuffers = 20000;
  std::vector<uint8_t*> handed(kBuffers);
  std::atomic<int> made{0};
  std::atomic<int> released{0};
  std::thread giver([&] {
    for (int i = 0; i < kBuffers; ++i) {
      while (made.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      // A buffer the taker lent out twice would be seen here with another taker's mark.
      const uint32_t mark = static_cast<uint32_t>(i);
      uint32_t seen;
      std::memcpy(&seen, handed[i] + 100, sizeof(seen));
      EXPECT_EQ(seen, mark);
      pool.release(handed[i]);
      released.store(i + 1, std::memory_order_release);
    }
  });
  for (int i = 0; i < kBuffers; ++i) {
    uint8_t* b = pool.acquire();
    ASSERT_NE(b, nullptr);
    const uint32_t mark = static_cast<uint32_t>(i);
    std::memcpy(b + 100, &mark, sizeof(mark));
    handed[i] = b;
    made.store(i + 1, std::memory_order_release);
    // A few in flight, as frames wait for the decoder.
    while (i + 1 - released.load(std::memory_order_acquire) > 32) std::this_thread::yield();
  }
  giver.join();
  EXPECT_EQ(pool.available(), pool.owned());
}

}  // namespace
