// The decoding matrix of one loss pattern, and the per-thread cache of those matrices.
#pragma once

#include <cstdint>

#include "core/reed_solomon.h"

namespace core_rs {

// How the missing data shards follow from the present ones: shard missing[r] is the sum over s of
// matrix[r * dataShards + s] * shard sources[s]. The sources are the chosen parity shards first, then
// the present data shards in index order. The three arrays lie in the plan itself, the codec's
// decodeMatrix or the calling thread's cache, and hold until that thread plans again or clears its
// cache.
struct RsDecodePlan {
  RsDecodePlan() = default;
  RsDecodePlan(const RsDecodePlan&) = delete;  // the arrays may point into it
  RsDecodePlan& operator=(const RsDecodePlan&) = delete;

  int32_t missingCount = 0;
  const uint8_t* missing = nullptr;  // missingCount data shard indices
  const uint8_t* sources = nullptr;  // dataShards shard indices
  const uint8_t* matrix = nullptr;   // missingCount x dataShards
  // The indices of a plan that the cache does not hold.
  uint8_t ownMissing[255];
  uint8_t ownSources[255];
};

// 0 with the plan filled (missingCount 0 when no data shard is missing); -1 when too few parity shards
// are present or the chosen parity rows cannot determine the missing shards.
int32_t rs_plan_decode(CORE_RS_CODEC* codec, const uint8_t* missing, RsDecodePlan* plan);

// Test and benchmark hooks on the calling thread's cache.
void rs_decode_cache_clear();
void rs_decode_cache_stats(uint64_t* hits, uint64_t* misses);

}  // namespace core_rs
