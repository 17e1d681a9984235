// The audio and video receive threads run codecs at the same time: the first creations race for the
// one-time product table, and each thread keeps its own decoding matrices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/reed_solomon.h"

namespace {

// Encodes a random block, loses up to `parity` shards and checks the rebuilt data; counts failures.
void run_worker(unsigned seed, std::atomic<int>& start, std::atomic<int>& failures) {
  std::mt19937 rng(seed);
  start.fetch_sub(1);
  while (start.load() > 0) std::this_thread::yield();
  const int32_t shapes[][2] = {{4, 2}, {10, 2}, {32, 8}, {12, 4}};
  for (int round = 0; round < 150; ++round) {
    const auto& s = shapes[rng() % 4];
    CORE_RS_CODEC* codec = core_rs_create(s[0], s[1]);
    if (codec == nullptr) {
      failures.fetch_add(1);
      return;
    }
    const int32_t n = codec->totalShards, size = 64 + static_cast<int32_t>(rng() % 200);
    std::vector<std::vector<uint8_t>> shards(n, std::vector<uint8_t>(size));
    std::vector<uint8_t*> pointers(n);
    for (int32_t i = 0; i < n; ++i) {
      pointers[i] = shards[i].data();
      if (i < s[0])
        for (auto& b : shards[i]) b = static_cast<uint8_t>(rng());
    }
    core_rs_encode(codec, pointers.data(), n, size);
    const auto original = shards;
    std::vector<uint8_t> marks(n, 0);
    // Few distinct patterns per thread, so the cache is hit as well as filled.
    const int32_t lost = 1 + static_cast<int32_t>(rng() % s[1]);
    for (int32_t j = 0; j < lost; ++j) {
      const int32_t i = static_cast<int32_t>((j * 3 + round % 3) % s[0]);
      marks[i] = 1;
      std::memset(pointers[i], 0, size);
    }
    if (core_rs_reconstruct(codec, pointers.data(), marks.data(), n, size) != 0 || shards != original)
      failures.fetch_add(1);
    core_rs_release(codec);
  }
}

TEST(Concurrency, CodecsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::atomic<int> start{kThreads};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run_worker, 100u + t, std::ref(start), std::ref(failures));
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
