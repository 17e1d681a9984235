// The decoding matrix of one loss pattern, and the per-thread cache of those matrices.
#pragma once

#include <cstdint>

#include "core/reed_solomon.h"

namespace core_rs {

// How the missing data shards follow from the present ones: missing[r] is the sum over s of
// matrix[r * dataShards + s] * shard sources[s]. The sources are the chosen parity shards first, then
// the present data shards in index order.
struct RsDecodePlan {
  int32_t missingCount = 0;
  int32_t missing[255];
  int32_t sources[255];
  // missingCount x dataShards, in the codec's decodeMatrix or in the calling thread's cache; valid
  // until that thread plans again or clears its cache.
  const uint8_t* matrix = nullptr;
};

// 0 with the plan filled (missingCount 0 when no data shard is missing); -1 when too few parity shards
// are present or the chosen parity rows cannot determine the missing shards.
int32_t rs_plan_decode(CORE_RS_CODEC* codec, const uint8_t* missing, RsDecodePlan* plan);

// Test and benchmark hooks on the calling thread's cache.
void rs_decode_cache_clear();
void rs_decode_cache_stats(uint64_t* hits, uint64_t* misses);

}  // namespace core_rs
