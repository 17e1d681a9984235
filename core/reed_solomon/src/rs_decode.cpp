// Decoding matrices. For m missing data shards the first m present parity rows are restricted to the
// missing columns (A, m x m) and to the present columns (B); then
//   missing = inverse(A) * chosen parity + inverse(A) * B * present data,
// so one pass of the dot-product kernel over the sources rebuilds every missing shard. The matrix
// work is small next to that pass, but a stream loses shards in the same places again and again, so
// each thread keeps the matrices of its recent loss patterns.
#include "rs_decode.h"

#include <array>
#include <cstring>
#include <vector>

#include "gf_tables.h"

namespace core_rs {
namespace {

constexpr int kCacheEntries = 32;
constexpr size_t kLargestCachedMatrix = 16384;  // bytes; bigger ones are rebuilt every time

struct CacheEntry {
  uint64_t lastUse = 0;  // 0 while the entry is empty
  int32_t data = 0;
  int32_t m = 0;
  std::vector<uint8_t> pattern;  // missing indices, then chosen parity rows
  std::vector<uint8_t> rows;     // the chosen parity rows as they were (callers may replace rows)
  std::vector<uint8_t> matrix;   // m x data
};

struct DecodeCache {
  // The hashes side by side, so that a look-up reads a few lines instead of one line per entry.
  std::array<uint64_t, kCacheEntries> hashes{};
  std::array<CacheEntry, kCacheEntries> entries;
  uint64_t clock = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  std::vector<uint8_t> work;
};

thread_local DecodeCache t_cache;

uint64_t pattern_hash(int32_t data, int32_t m, const uint8_t* pattern) {
  uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(data) << 8) ^ static_cast<uint64_t>(m);
  for (int32_t i = 0; i < 2 * m; ++i) h = (h ^ pattern[i]) * 0x100000001b3ull;
  return h;
}

// Pattern and rows are a few bytes for the small shapes, where a library call costs more than the
// comparison.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  uint8_t differ = 0;
  for (size_t i = 0; i < n; ++i) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

bool entry_matches(const CacheEntry& e, int32_t data, int32_t m, const uint8_t* pattern, const uint8_t* parityRows,
                   const int32_t* chosen) {
  if (e.lastUse == 0 || e.data != data || e.m != m) return false;
  if (!same_bytes(e.pattern.data(), pattern, 2 * static_cast<size_t>(m))) return false;
  for (int32_t j = 0; j < m; ++j)
    if (!same_bytes(e.rows.data() + static_cast<size_t>(j) * data, parityRows + static_cast<size_t>(chosen[j]) * data,
                    data))
      return false;
  return true;
}

// Inverts the m x m matrix in the left half of `aug` (m rows of 2m bytes, right half the identity).
bool invert(uint8_t* aug, int32_t m) {
  const int32_t w = 2 * m;
  const uint8_t* product = g_gf_product;
  for (int32_t i = 0; i < m; ++i) {
    int32_t pivot = i;
    while (pivot < m && aug[pivot * w + i] == 0) ++pivot;
    if (pivot == m) return false;
    if (pivot != i)
      for (int32_t c = 0; c < w; ++c) std::swap(aug[i * w + c], aug[pivot * w + c]);
    uint8_t* row = aug + i * w;
    if (row[i] != 1) {
      const uint8_t* scale = product + kGf.inv[row[i]] * 256;
      for (int32_t c = 0; c < w; ++c) row[c] = scale[row[c]];
    }
    for (int32_t r = 0; r < m; ++r) {
      uint8_t* other = aug + r * w;
      if (r == i || other[i] == 0) continue;
      const uint8_t* f = product + other[i] * 256;
      for (int32_t c = 0; c < w; ++c) other[c] ^= f[row[c]];
    }
  }
  return true;
}

// Out of line: only a new loss pattern needs it, and its arrays would otherwise enlarge every look-up's frame.
__attribute__((noinline)) bool build_matrix(CORE_RS_CODEC* codec, const RsDecodePlan& plan, const int32_t* chosen,
                                            uint8_t* out) {
  const int32_t k = codec->dataShards;
  const int32_t m = plan.missingCount;
  const int32_t known = k - m;
  const uint8_t* P = codec->parityRows;
  std::vector<uint8_t>& work = t_cache.work;
  work.assign(static_cast<size_t>(m) * 2 * m + static_cast<size_t>(m) * known, 0);
  uint8_t* aug = work.data();
  uint8_t* B = aug + static_cast<size_t>(m) * 2 * m;
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* row = P + static_cast<size_t>(chosen[i]) * k;
    for (int32_t j = 0; j < m; ++j) aug[i * 2 * m + j] = row[plan.missing[j]];
    aug[i * 2 * m + m + i] = 1;
    for (int32_t t = 0; t < known; ++t) B[static_cast<size_t>(i) * known + t] = row[plan.sources[m + t]];
  }
  if (!invert(aug, m)) return false;
  uint8_t* inverse = aug;  // compact the right halves into an m x m block
  for (int32_t i = 0; i < m; ++i) {
    std::memmove(inverse + i * m, aug + i * 2 * m + m, m);
    std::memcpy(out + static_cast<size_t>(i) * k, inverse + i * m, m);
  }
  if (known > 0) {
    uint8_t* outputs[255];
    const uint8_t* sources[255];
    for (int32_t i = 0; i < m; ++i) {
      outputs[i] = out + static_cast<size_t>(i) * k + m;
      sources[i] = B + static_cast<size_t>(i) * known;
    }
    codec->dotProduct(outputs, m, sources, m, inverse, known);
  }
  return true;
}

}  // namespace

int32_t rs_plan_decode(CORE_RS_CODEC* codec, const uint8_t* missing, RsDecodePlan* plan) {
  const int32_t k = codec->dataShards;
  const int32_t total = codec->totalShards;
  int32_t m = 0;
  for (int32_t i = 0; i < k; ++i)
    if (missing[i]) plan->missing[m++] = i;
  plan->missingCount = m;
  plan->matrix = codec->decodeMatrix;
  if (m == 0) return 0;

  int32_t chosen[255];
  int32_t found = 0;
  for (int32_t i = k; i < total && found < m; ++i)
    if (!missing[i]) chosen[found++] = i - k;
  if (found < m) return -1;
  for (int32_t j = 0; j < m; ++j) plan->sources[j] = k + chosen[j];
  for (int32_t i = 0, t = m; i < k; ++i)
    if (!missing[i]) plan->sources[t++] = i;

  uint8_t pattern[2 * 255];
  for (int32_t j = 0; j < m; ++j) {
    pattern[j] = static_cast<uint8_t>(plan->missing[j]);
    pattern[m + j] = static_cast<uint8_t>(chosen[j]);
  }
  const size_t bytes = static_cast<size_t>(m) * k;
  DecodeCache& cache = t_cache;
  const uint64_t hash = pattern_hash(k, m, pattern);
  const bool cacheable = bytes <= kLargestCachedMatrix;
  if (cacheable) {
    for (int e = 0; e < kCacheEntries; ++e) {
      if (cache.hashes[e] != hash) continue;
      CacheEntry& entry = cache.entries[e];
      if (!entry_matches(entry, k, m, pattern, codec->parityRows, chosen)) continue;
      entry.lastUse = ++cache.clock;
      ++cache.hits;
      plan->matrix = entry.matrix.data();
      return 0;
    }
  }
  ++cache.misses;
  if (!build_matrix(codec, *plan, chosen, codec->decodeMatrix)) return -1;
  if (!cacheable) return 0;

  int slot = 0;
  for (int e = 0; e < kCacheEntries; ++e) {
    if (cache.entries[e].lastUse == 0) {
      slot = e;
      break;
    }
    if (cache.entries[e].lastUse < cache.entries[slot].lastUse) slot = e;
  }
  CacheEntry& entry = cache.entries[slot];
  cache.hashes[slot] = hash;
  entry.lastUse = ++cache.clock;
  entry.data = k;
  entry.m = m;
  entry.pattern.assign(pattern, pattern + 2 * m);
  entry.rows.resize(bytes);
  for (int32_t j = 0; j < m; ++j)
    std::memcpy(entry.rows.data() + static_cast<size_t>(j) * k, codec->parityRows + static_cast<size_t>(chosen[j]) * k,
                k);
  entry.matrix.assign(codec->decodeMatrix, codec->decodeMatrix + bytes);
  return 0;
}

void rs_decode_cache_clear() {
  for (CacheEntry& e : t_cache.entries) e.lastUse = 0;
}

void rs_decode_cache_stats(uint64_t* hits, uint64_t* misses) {
  if (hits) *hits = t_cache.hits;
  if (misses) *misses = t_cache.misses;
}

}  // namespace core_rs
