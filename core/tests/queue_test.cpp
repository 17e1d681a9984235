/*
 * Checks the blocking queue and the byte buffer reader through their results and what they leave
 * behind. Items carry their own queue entries, and the queue hands back the item pointer given
 * with the offer. The tests tell two endings apart: draining refuses new items but still hands out
 * the held ones, while shutdown refuses every take and leaves the held ones to destroy. The
 * threaded tests show that either ending releases a blocked waiter, and that a full queue only
 * delays a producer. The reader's tests check that a failed read clears its output and does not
 * move the position.
 */
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "test_support.h"

#include <atomic>
#include <vector>

namespace {

struct Item {
  CORE_QUEUE_ENTRY entry;
  int value;
};

class Queue : public ::testing::Test {
 protected:
  void SetUp() override { core_queue_init(&queue, 3); }
  void TearDown() override { core_queue_destroy(&queue); }
  CORE_BLOCKING_QUEUE queue;
  // Five items against a capacity of three, so a test can overfill the queue and still have unused
  // items to offer.
  Item items[5] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  int offer(int i) { return core_queue_offer(&queue, &items[i], &items[i].entry); }
};

TEST_F(Queue, FifoUpToCapacityThenFull) {
  EXPECT_EQ(CORE_QUEUE_OK, offer(0));
  EXPECT_EQ(CORE_QUEUE_OK, offer(1));
  EXPECT_EQ(CORE_QUEUE_OK, offer(2));
  EXPECT_EQ(CORE_QUEUE_FULL, offer(3));
  EXPECT_EQ(3, core_queue_count(&queue));
  void* data = nullptr;
  ASSERT_EQ(CORE_QUEUE_OK, core_queue_peek(&queue, &data));
  // The peek leaves the item in place: the first poll below takes item 0 again.
  EXPECT_EQ(&items[0], data);
  for (int expected = 0; expected < 3; ++expected) {
    ASSERT_EQ(CORE_QUEUE_OK, core_queue_poll(&queue, &data));
    EXPECT_EQ(expected, static_cast<Item*>(data)->value);
  }
  EXPECT_EQ(CORE_QUEUE_EMPTY, core_queue_poll(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_EMPTY, core_queue_peek(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_OK, offer(3));  // room again after taking
}

TEST_F(Queue, DrainingHandsOutWhatItHoldsThenEnds) {
  offer(0);
  offer(1);
  core_queue_set_draining(&queue);
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, offer(2));
  void* data = nullptr;
  EXPECT_EQ(CORE_QUEUE_OK, core_queue_wait(&queue, &data));
  EXPECT_EQ(&items[0], data);
  EXPECT_EQ(CORE_QUEUE_OK, core_queue_wait(&queue, &data));
  EXPECT_EQ(&items[1], data);
  // Once the held items are gone, a take reports the shutdown: the wait doesn't block, and the
  // poll doesn't answer EMPTY as it would on an open queue.
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, core_queue_wait(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, core_queue_poll(&queue, &data));
}

TEST_F(Queue, ShutdownRefusesEveryTakeAndDestroyReturnsEntries) {
  offer(0);
  offer(1);
  core_queue_shutdown(&queue);
  void* data = nullptr;
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, core_queue_peek(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, core_queue_poll(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, core_queue_wait(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_SHUTDOWN, offer(2));
  // Destroy returns the entries never taken, linked in the order of their offers, so an owner can
  // release the items behind them.
  CORE_QUEUE_ENTRY* left = core_queue_destroy(&queue);
  ASSERT_NE(nullptr, left);
  EXPECT_EQ(&items[0], left->data);
  ASSERT_NE(nullptr, left->next);
  EXPECT_EQ(&items[1], left->next->data);
  EXPECT_EQ(nullptr, left->next->next);
  core_queue_init(&queue, 3);  // for TearDown
}

TEST_F(Queue, TakeAllDetachesEverything) {
  offer(0);
  offer(1);
  offer(2);
  // Unlike draining or shutdown, this keeps the queue open: it is empty afterwards and accepts the
  // next offer.
  CORE_QUEUE_ENTRY* all = core_queue_take_all(&queue);
  int n = 0;
  for (CORE_QUEUE_ENTRY* e = all; e != nullptr; e = e->next) {
    EXPECT_EQ(n, static_cast<Item*>(e->data)->value);
    ++n;
  }
  EXPECT_EQ(3, n);
  EXPECT_EQ(0, core_queue_count(&queue));
  void* data = nullptr;
  EXPECT_EQ(CORE_QUEUE_EMPTY, core_queue_poll(&queue, &data));
  EXPECT_EQ(CORE_QUEUE_OK, offer(3));
}

struct Waiter {
  CORE_BLOCKING_QUEUE* queue;
  std::atomic<int> result{-1};
};

void wait_once(void* raw) {
  auto* w = static_cast<Waiter*>(raw);
  void* data = nullptr;
  w->result.store(core_queue_wait(w->queue, &data));
}

TEST_F(Queue, BlockedWaiterReleasedByDrainingOrShutdown) {
  for (int mode = 0; mode < 2; ++mode) {
    // Neither ending is undone here, so each mode gets a fresh queue. The first round replaces the
    // one from SetUp.
    core_queue_destroy(&queue);
    core_queue_init(&queue, 3);
    Waiter waiter{&queue};
    CORE_THREAD thread;
    ASSERT_EQ(0, core_thread_create("QueueWait", wait_once, &waiter, &thread));
    core_sleep_ms(20);
    // -1 means the wait has not returned. A thread that is slow to start also shows -1, and it
    // then meets the ended queue and gets the same result.
    EXPECT_EQ(-1, waiter.result.load());
    if (mode == 0)
      core_queue_set_draining(&queue);
    else
      core_queue_shutdown(&queue);
    core_thread_join(&thread);
    EXPECT_EQ(CORE_QUEUE_SHUTDOWN, waiter.result.load());
  }
}

// Only the consumer's thread touches the list while it runs. The test reads it after the join.
struct Consumer {
  CORE_BLOCKING_QUEUE* queue;
  std::vector<int> seen;
};

void consume_all(void* raw) {
  auto* c = static_cast<Consumer*>(raw);
  void* data = nullptr;
  while (core_queue_wait(c->queue, &data) == CORE_QUEUE_OK) {
    c->seen.push_back(static_cast<Item*>(data)->value);
  }
}

TEST(QueueThreads, ProducerAndConsumerHandOffInOrderWithoutLoss) {
  CORE_BLOCKING_QUEUE queue;
  core_queue_init(&queue, 8);
  // The vector has its full size from the start, because growing it would move items whose entries
  // are in the queue.
  std::vector<Item> items(2000);
  Consumer consumer{&queue, {}};
  CORE_THREAD thread;
  ASSERT_EQ(0, core_thread_create("Consumer", consume_all, &consumer, &thread));
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    items[i].value = i;
    // With room for 8 of the 2000 items the producer can run into a full queue. A refused offer
    // leaves the item out, so the same one is offered again after giving up the processor, which
    // keeps the order.
    while (core_queue_offer(&queue, &items[i], &items[i].entry) == CORE_QUEUE_FULL) {
      core_sleep_ms(0);
      sched_yield();
    }
  }
  // Draining comes after the last offer, so the consumer takes what is left and its loop then
  // ends.
  core_queue_set_draining(&queue);
  core_thread_join(&thread);
  ASSERT_EQ(items.size(), consumer.seen.size());
  for (int i = 0; i < static_cast<int>(items.size()); ++i) ASSERT_EQ(i, consumer.seen[i]);
  core_queue_destroy(&queue);
}

TEST(ByteBuffer, ReadsBothByteOrdersAndNeverPastTheEnd) {
  uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02, 0xAA, 0xBB, 0xCC};
  CORE_BYTE_BUFFER big;
  core_bytebuf_wrap(&big, bytes, 0, sizeof(bytes), CORE_BYTE_ORDER_BIG);
  uint32_t u32 = 1;
  EXPECT_TRUE(core_bytebuf_get_u32(&big, &u32));
  // The bytes 00 00 01 02, high byte first, are 1 * 256 + 2 = 258.
  EXPECT_EQ(258u, u32);
  EXPECT_FALSE(core_bytebuf_get_u32(&big, &u32));  // 3 left
  EXPECT_EQ(0u, u32);
  EXPECT_EQ(4u, big.position);
  uint16_t u16 = 0;
  EXPECT_TRUE(core_bytebuf_get_u16(&big, &u16));
  EXPECT_EQ(0xAABBu, u16);

  CORE_BYTE_BUFFER little;
  // The window starts at bytes[2] and positions count from there: 01 02 reads as 0x0201 and leaves
  // the position at 2, with three bytes to go.
  core_bytebuf_wrap(&little, bytes, 2, 5, CORE_BYTE_ORDER_LITTLE);
  EXPECT_TRUE(core_bytebuf_get_u16(&little, &u16));
  EXPECT_EQ(0x0201u, u16);
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(core_bytebuf_get_bytes(&little, out, 4));
  // The or is zero only when all four bytes were cleared, including those for which there was
  // data.
  EXPECT_EQ(0, out[0] | out[1] | out[2] | out[3]);
  EXPECT_EQ(2u, little.position);
  EXPECT_FALSE(core_bytebuf_skip(&little, 4));
  EXPECT_TRUE(core_bytebuf_skip(&little, 3));
  uint8_t u8 = 5;
  EXPECT_FALSE(core_bytebuf_get_u8(&little, &u8));
  EXPECT_EQ(0, u8);

  // Any order other than big reads little-endian.
  CORE_BYTE_BUFFER odd;
  core_bytebuf_wrap(&odd, bytes, 2, 2, 7);
  EXPECT_TRUE(core_bytebuf_get_u16(&odd, &u16));
  EXPECT_EQ(0x0201u, u16);
}

}  // namespace
