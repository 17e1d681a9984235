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

// The loss marks as bits: one read of the caller's marks, and a key that compares in a few words.
struct MarkBits {
  std::array<uint64_t, 4> words{};
  int32_t used = 0;         // words that hold marks
  int32_t missingData = 0;  // marks among the data shards
};

int32_t count_bits(uint64_t x) {
  int32_t n = 0;
  for (; x != 0; x &= x - 1) ++n;
  return n;
}

template <class Word>
Word load_word(const uint8_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bit i set where byte i of w (in memory order) is not 0.
uint64_t nonzero_bytes(uint64_t w) {
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t high = (((w & low7) + low7) | w) & ~low7;  // the top bit of every byte that is not 0
  return ((high >> 7) * 0x0102040810204080ull) >> 56;       // those eight bits side by side
}

// Eight marks' bits, starting at bit `at` of the words.
void put_marks(MarkBits& b, int32_t at, uint64_t bits) {
  const int32_t shift = at & 63;
  b.words[at >> 6] |= bits << shift;
  if (shift > 56) b.words[(at >> 6) + 1] |= bits >> (64 - shift);
}

// The marks are read eight at a time, the last eight overlapping the ones before, or for 4 to 7
// marks as two overlapping groups of four: a byte loop here costs as much as the rest of a cache hit.
MarkBits mark_bits(const uint8_t* missing, int32_t data, int32_t total) {
  MarkBits b;
  b.used = (total + 63) / 64;
  if (total >= 8) {
    int32_t i = 0;
    for (; i + 8 <= total; i += 8) put_marks(b, i, nonzero_bytes(load_word<uint64_t>(missing + i)));
    if (i < total) put_marks(b, total - 8, nonzero_bytes(load_word<uint64_t>(missing + total - 8)));
  } else if (total >= 4) {
    b.words[0] = nonzero_bytes(load_word<uint32_t>(missing)) | nonzero_bytes(load_word<uint32_t>(missing + total - 4))
                                                                   << (total - 4);
  } else {
    for (int32_t i = 0; i < total; ++i) b.words[0] |= static_cast<uint64_t>(missing[i] != 0) << i;
  }
  for (int32_t w = 0; w < b.used; ++w) {
    const int32_t dataBits = data - w * 64;
    if (dataBits <= 0) break;
    b.missingData += count_bits(dataBits >= 64 ? b.words[w] : b.words[w] & ((uint64_t{1} << dataBits) - 1));
  }
  return b;
}

bool same_marks(const MarkBits& a, const MarkBits& b) {
  uint64_t differ = 0;
  for (int32_t w = 0; w < a.used; ++w) differ |= a.words[w] ^ b.words[w];
  return differ == 0;
}

struct CacheEntry {
  uint64_t lastUse = 0;  // 0 while the entry is empty
  int32_t data = 0;
  int32_t total = 0;
  MarkBits marks;
  std::vector<uint8_t> missing;  // the plan's indices
  std::vector<uint8_t> sources;  // the plan's indices
  std::vector<uint8_t> rows;     // the chosen parity rows as they were (callers may replace rows)
  std::vector<uint8_t> matrix;   // m x data
};

struct DecodeCache {
  // The hashes side by side, so that a look-up reads a few lines instead of one line per entry.
  std::array<uint64_t, kCacheEntries> hashes{};
  std::array<CacheEntry, kCacheEntries> entries;
  uint64_t clock = 0;
  int recent = 0;  // the entry of the last hit or fill
  uint64_t hits = 0;
  uint64_t misses = 0;
  std::vector<uint8_t> work;
};

thread_local DecodeCache t_cache;

uint64_t marks_hash(int32_t data, int32_t total, const MarkBits& b) {
  uint64_t h = (static_cast<uint64_t>(data) << 8 | static_cast<uint64_t>(total)) * 0x9E3779B97F4A7C15ull;
  for (int32_t w = 0; w < b.used; ++w) h = (h ^ b.words[w]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

// The rows of the small shapes are a few bytes, where a library call or a byte loop costs more than
// two overlapping word comparisons.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8)
    return ((load_word<uint64_t>(a) ^ load_word<uint64_t>(b)) |
            (load_word<uint64_t>(a + n - 8) ^ load_word<uint64_t>(b + n - 8))) == 0;
  if (n >= 4)
    return ((load_word<uint32_t>(a) ^ load_word<uint32_t>(b)) |
            (load_word<uint32_t>(a + n - 4) ^ load_word<uint32_t>(b + n - 4))) == 0;
  uint8_t differ = 0;
  for (size_t i = 0; i < n; ++i) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

bool entry_matches(const CacheEntry& e, int32_t data, int32_t total, const MarkBits& marks, int32_t m,
                   const uint8_t* parityRows) {
  if (e.lastUse == 0 || e.data != data || e.total != total || !same_marks(e.marks, marks)) return false;
  for (int32_t j = 0; j < m; ++j) {
    const size_t chosen = e.sources[j] - static_cast<size_t>(data);
    if (!same_bytes(e.rows.data() + static_cast<size_t>(j) * data, parityRows + chosen * data, data)) return false;
  }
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
__attribute__((noinline)) bool build_matrix(CORE_RS_CODEC* codec, const RsDecodePlan& plan, uint8_t* out) {
  const int32_t k = codec->dataShards;
  const int32_t m = plan.missingCount;
  const int32_t known = k - m;
  const uint8_t* P = codec->parityRows;
  std::vector<uint8_t>& work = t_cache.work;
  work.assign(static_cast<size_t>(m) * 2 * m + static_cast<size_t>(m) * known, 0);
  uint8_t* aug = work.data();
  uint8_t* B = aug + static_cast<size_t>(m) * 2 * m;
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* row = P + static_cast<size_t>(plan.sources[i] - k) * k;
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
  const MarkBits marks = mark_bits(missing, k, total);
  const int32_t m = marks.missingData;
  plan->missingCount = m;
  plan->missing = plan->ownMissing;
  plan->sources = plan->ownSources;
  plan->matrix = codec->decodeMatrix;
  if (m == 0) return 0;

  const size_t bytes = static_cast<size_t>(m) * k;
  DecodeCache& cache = t_cache;
  const bool cacheable = bytes <= kLargestCachedMatrix;
  const auto hit = [&](int e) {
    CacheEntry& entry = cache.entries[e];
    entry.lastUse = ++cache.clock;
    cache.recent = e;
    ++cache.hits;
    plan->missing = entry.missing.data();
    plan->sources = entry.sources.data();
    plan->matrix = entry.matrix.data();
    return 0;
  };
  // A stream loses shards in the same places block after block: the entry used last is tried
  // before the hash is computed and the hashes are scanned.
  if (cacheable && entry_matches(cache.entries[cache.recent], k, total, marks, m, codec->parityRows))
    return hit(cache.recent);
  const uint64_t hash = marks_hash(k, total, marks);
  if (cacheable) {
    for (int e = 0; e < kCacheEntries; ++e)
      if (cache.hashes[e] == hash && entry_matches(cache.entries[e], k, total, marks, m, codec->parityRows))
        return hit(e);
  }
  ++cache.misses;

  // The first m present parity shards are the chosen ones.
  int32_t found = 0, known = 0;
  for (int32_t i = 0; i < k; ++i) {
    if (missing[i])
      plan->ownMissing[found++] = static_cast<uint8_t>(i);
    else
      plan->ownSources[m + known++] = static_cast<uint8_t>(i);
  }
  found = 0;
  for (int32_t i = k; i < total && found < m; ++i)
    if (!missing[i]) plan->ownSources[found++] = static_cast<uint8_t>(i);
  if (found < m) return -1;
  if (!build_matrix(codec, *plan, codec->decodeMatrix)) return -1;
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
  cache.recent = slot;
  entry.lastUse = ++cache.clock;
  entry.data = k;
  entry.total = total;
  entry.marks = marks;
  entry.missing.assign(plan->ownMissing, plan->ownMissing + m);
  entry.sources.assign(plan->ownSources, plan->ownSources + k);
  entry.rows.resize(bytes);
  for (int32_t j = 0; j < m; ++j)
    std::memcpy(entry.rows.data() + static_cast<size_t>(j) * k,
                codec->parityRows + static_cast<size_t>(plan->ownSources[j] - k) * k, k);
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
