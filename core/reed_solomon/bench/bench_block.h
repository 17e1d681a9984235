/*
 * Owns a codec and its shards for one benchmark: the constructor fills and encodes them, then
 * callers damage shards, run a repair or encode, and compare against the saved bytes.
 */
#pragma once
// The benchmarks' block: aligned shards of random bytes with valid parity, and a copy of each to tell
// a rebuilt shard from a damaged one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/reed_solomon.h"

struct BenchBlock {
  BenchBlock(int32_t data, int32_t parity, int32_t size, unsigned seed)
      : shardSize(size), codec(core_rs_create(data, parity)) {
    if (codec == nullptr) std::abort();
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < data + parity; ++i) {
      auto* p = static_cast<uint8_t*>(core_aligned_alloc(1, size, 64));
      for (int32_t j = 0; j < size; ++j) p[j] = static_cast<uint8_t>(rng());
      shards.push_back(p);
    }
    core_rs_encode(codec, shards.data(), data + parity, size);
    // Taken after encoding, so the parity copies hold the computed parity and not the random fill.
    for (uint8_t* p : shards) original.emplace_back(p, p + size);
  }
  ~BenchBlock() {
    for (uint8_t* p : shards) core_aligned_free(p);
    core_rs_release(codec);
  }
  // A copy would free the same shards and release the codec twice.
  BenchBlock(const BenchBlock&) = delete;
  BenchBlock& operator=(const BenchBlock&) = delete;

  void damage(const std::vector<int32_t>& which) {
    for (int32_t i : which) std::memset(shards[i], 0xEE, shardSize);
  }
  bool intact(int32_t shard) const { return std::memcmp(shards[shard], original[shard].data(), shardSize) == 0; }

  int32_t shardSize;
  CORE_RS_CODEC* codec;
  // Data shards come first: with 4+2, 0 to 3 are data, 4 and 5 parity.
  std::vector<uint8_t*> shards;
  std::vector<std::vector<uint8_t>> original;
};
