// Reconstruction: any pattern of up to parity-count lost shards is rebuilt, more is refused, bad calls
// are refused, and cached decoding matrices never outlive the rows they came from.
#include <gtest/gtest.h>

#include <cstring>

#include "rs_decode.h"
#include "test_support.h"

namespace {

using rs_test::ShardSet;

struct Block {
  Block(CORE_RS_CODEC* codec, int32_t size, std::mt19937& rng) : original(codec->totalShards, size), size(size) {
    original.fill_random(rng, 0, codec->dataShards);
    rs_test::isal_encode(codec->parityRows, codec->dataShards, codec->parityShards, original, size);
  }
  ShardSet original;
  int32_t size;
};

// Loses `lost`, fills those buffers with garbage and reconstructs. The expected outcome follows from
// counting: rebuilt exactly when the present parity shards cover the missing data shards; otherwise
// refused with every buffer untouched. A mark is any non-zero byte, so the marks vary from call to call
// while the cache must see one pattern in them.
void check_pattern(CORE_RS_CODEC* codec, const Block& block, const std::vector<int32_t>& lost, std::mt19937& rng) {
  const int32_t k = codec->dataShards, n = codec->totalShards;
  ShardSet work = block.original;
  for (int32_t i = 0; i < n; ++i) work.pointers[i] = work.bytes[i].data();
  std::vector<uint8_t> marks(n, 0);
  int32_t missingData = 0, missingParity = 0;
  for (int32_t i : lost) {
    marks[i] = static_cast<uint8_t>(1 + rng() % 255);
    (i < k ? missingData : missingParity)++;
    for (auto& b : work.bytes[i]) b = static_cast<uint8_t>(rng());
  }
  const ShardSet before = work;
  const bool recoverable = missingData <= codec->parityShards - missingParity;
  const int32_t rc = core_rs_reconstruct(codec, work.pointers.data(), marks.data(), n, block.size);
  std::string where = std::to_string(k) + "+" + std::to_string(codec->parityShards) + " lost";
  for (int32_t i : lost) where += " " + std::to_string(i);
  ASSERT_EQ(rc, recoverable ? 0 : -1) << where;
  for (int32_t i = 0; i < n; ++i) {
    if (recoverable && i < k)
      ASSERT_EQ(work.bytes[i], block.original.bytes[i]) << where << ": data shard " << i;
    else
      ASSERT_EQ(work.bytes[i], before.bytes[i]) << where << ": shard " << i << " changed";
  }
}

TEST(Reconstruct, RestoresTwoOfFourAndRefusesThree) {
  std::mt19937 rng(1);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  Block block(codec, 1408, rng);
  check_pattern(codec, block, {1, 3}, rng);
  check_pattern(codec, block, {0, 1, 2}, rng);
  check_pattern(codec, block, {0, 4, 5}, rng);
  core_rs_release(codec);
}

TEST(Reconstruct, NothingMissingChangesNothingEvenWithParityLost) {
  std::mt19937 rng(2);
  CORE_RS_CODEC* codec = core_rs_create(10, 2);
  ASSERT_NE(codec, nullptr);
  Block block(codec, 100, rng);
  check_pattern(codec, block, {}, rng);
  check_pattern(codec, block, {10}, rng);
  check_pattern(codec, block, {10, 11}, rng);
  core_rs_release(codec);
}

TEST(Reconstruct, EveryPatternOfSmallShapesWithEveryFamily) {
  std::mt19937 rng(3);
  // Totals of 2 to 12 shards: the marks are read a byte at a time below 4, as two groups of four
  // below 8 and as words of eight from there.
  const int32_t shapes[][2] = {{4, 2}, {10, 2}, {6, 3}, {5, 5}, {3, 5}, {1, 4}, {1, 1}, {2, 1}, {2, 2}, {4, 3}};
  for (const CORE_GF_KERNELS* family : rs_test::available_families()) {
    SCOPED_TRACE(family->name);
    for (const auto& s : shapes) {
      CORE_RS_CODEC* codec = core_rs_create(s[0], s[1]);
      ASSERT_NE(codec, nullptr);
      codec->dotProduct = family->dotProduct;
      const int32_t n = codec->totalShards;
      Block block(codec, 200 + s[0], rng);  // not a multiple of any kernel width
      for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        if (__builtin_popcount(mask) > s[1] + 1) continue;
        std::vector<int32_t> lost;
        for (int32_t i = 0; i < n; ++i)
          if (mask & (1u << i)) lost.push_back(i);
        check_pattern(codec, block, lost, rng);
        if (HasFatalFailure()) break;
      }
      core_rs_release(codec);
    }
  }
}

TEST(Reconstruct, EveryPatternOfAudioBlocksOfEverySize) {
  // 4 data + 2 parity shards of 1 to 400 bytes with the family this processor uses (every family
  // runs these shapes in the kernel tests); up to 3 lost, so the refusals are covered too.
  std::mt19937 rng(9);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  for (int32_t size = 1; size <= 400; ++size) {
    SCOPED_TRACE(size);
    Block block(codec, size, rng);
    for (uint32_t mask = 0; mask < (1u << 6); ++mask) {
      if (__builtin_popcount(mask) > 3) continue;
      std::vector<int32_t> lost;
      for (int32_t i = 0; i < 6; ++i)
        if (mask & (1u << i)) lost.push_back(i);
      check_pattern(codec, block, lost, rng);
      if (HasFatalFailure()) break;
    }
    if (HasFatalFailure()) break;
  }
  core_rs_release(codec);
}

TEST(Reconstruct, RandomPatternsOfLargeShapes) {
  std::mt19937 rng(4);
  const int32_t shapes[][3] = {{64, 16, 1408}, {32, 8, 1409}, {200, 55, 97}, {1, 254, 33}, {127, 128, 64}};
  for (const auto& s : shapes) {
    CORE_RS_CODEC* codec = core_rs_create(s[0], s[1]);
    ASSERT_NE(codec, nullptr);
    Block block(codec, s[2], rng);
    for (int round = 0; round < 12; ++round) {
      // Up to parity + 1 lost shards, drawn without repetition.
      std::vector<int32_t> all(codec->totalShards);
      for (int32_t i = 0; i < codec->totalShards; ++i) all[i] = i;
      std::shuffle(all.begin(), all.end(), rng);
      const int32_t count = static_cast<int32_t>(rng() % (s[1] + 2));
      std::vector<int32_t> lost(all.begin(), all.begin() + count);
      std::sort(lost.begin(), lost.end());
      check_pattern(codec, block, lost, rng);
    }
    // Every data shard the parity can cover lost at once, then one more.
    std::vector<int32_t> lost;
    for (int32_t i = 0; i < std::min(s[0], s[1]); ++i) lost.push_back(i);
    check_pattern(codec, block, lost, rng);
    if (s[0] > s[1]) {
      lost.push_back(s[1]);
      check_pattern(codec, block, lost, rng);
    }
    core_rs_release(codec);
  }
}

TEST(Reconstruct, MarksOnBothSidesOfAWordEdgeAreSeen) {
  // Marks go into 64-bit words, eight at a time; where the total is not a multiple of eight the last
  // eight overlap the ones before and may straddle two words (70 shards: bits 62 to 69; 130: 122 to
  // 129). The marks count the lost data shards and key the cache, so each case loses data shards
  // past the edge, or parity shards past it one after the other so that only those marks tell the
  // patterns, and their plans, apart.
  struct Case {
    int32_t data, parity;
    std::vector<std::vector<int32_t>> patterns;  // in this order on one codec
  };
  const Case cases[] = {
      {66, 4, {{64, 65}, {63, 65, 66}}},
      {58, 12, {{0, 58, 59, 60, 61, 62, 63, 64}, {0, 58, 59, 60, 61, 62, 63, 65}}},
      {60, 12, {{0, 60, 61, 62, 63, 64}, {0, 60, 61, 62, 63, 65}}},  // 72: whole groups only
      {120, 10, {{0, 120, 121, 122, 123, 124, 125, 126, 127, 128}, {0, 120, 121, 122, 123, 124, 125, 126, 127, 129}}},
  };
  std::mt19937 rng(10);
  for (const Case& c : cases) {
    core_rs::rs_decode_cache_clear();
    CORE_RS_CODEC* codec = core_rs_create(c.data, c.parity);
    ASSERT_NE(codec, nullptr);
    Block block(codec, 77, rng);
    for (const auto& lost : c.patterns) check_pattern(codec, block, lost, rng);
    core_rs_release(codec);
  }
}

TEST(Reconstruct, RefusesBadCalls) {
  std::mt19937 rng(5);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  Block block(codec, 64, rng);
  ShardSet work = block.original;
  for (int32_t i = 0; i < 6; ++i) work.pointers[i] = work.bytes[i].data();
  uint8_t marks[6] = {1, 0, 0, 0, 0, 0};
  uint8_t** shards = work.pointers.data();
  EXPECT_EQ(core_rs_reconstruct(nullptr, shards, marks, 6, 64), -1);
  EXPECT_EQ(core_rs_reconstruct(codec, nullptr, marks, 6, 64), -1);
  EXPECT_EQ(core_rs_reconstruct(codec, shards, nullptr, 6, 64), -1);
  EXPECT_EQ(core_rs_reconstruct(codec, shards, marks, 6, 0), -1);
  EXPECT_EQ(core_rs_reconstruct(codec, shards, marks, 6, -1), -1);
  EXPECT_EQ(core_rs_reconstruct(codec, shards, marks, 5, 64), -1);
  // A present shard without a buffer, or a missing data shard without one to rebuild into.
  uint8_t* kept = shards[2];
  shards[2] = nullptr;
  EXPECT_EQ(core_rs_reconstruct(codec, shards, marks, 6, 64), -1);
  shards[2] = kept;
  shards[0] = nullptr;
  EXPECT_EQ(core_rs_reconstruct(codec, shards, marks, 6, 64), -1);
  shards[0] = work.bytes[0].data();
  // A longer shard array is fine; only the first totalShards entries count.
  std::vector<uint8_t*> longer(work.pointers);
  longer.push_back(nullptr);
  uint8_t longMarks[7] = {1, 0, 0, 0, 0, 0, 1};
  std::memset(work.bytes[0].data(), 0, 64);
  EXPECT_EQ(core_rs_reconstruct(codec, longer.data(), longMarks, 7, 64), 0);
  EXPECT_EQ(work.bytes[0], block.original.bytes[0]);
  core_rs_release(codec);
}

TEST(Reconstruct, HostRowsPutInAfterCreationAreUsedAndNotConfusedWithCachedOnes) {
  std::mt19937 rng(6);
  const uint8_t hostRows[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
  for (int pass = 0; pass < 2; ++pass) {
    // Same shape and loss pattern, alternating matrices: a cache keyed by the pattern alone
    // would hand the second codec the first one's matrix.
    CORE_RS_CODEC* cauchy = core_rs_create(4, 2);
    ASSERT_NE(cauchy, nullptr);
    Block a(cauchy, 480, rng);
    check_pattern(cauchy, a, {0, 2}, rng);
    CORE_RS_CODEC* host = core_rs_create(4, 2);
    ASSERT_NE(host, nullptr);
    std::memcpy(host->parityRows, hostRows, 8);
    Block b(host, 480, rng);
    check_pattern(host, b, {0, 2}, rng);
    check_pattern(host, b, {1, 3}, rng);
    check_pattern(host, b, {3, 4}, rng);
    // Rows changed on a live codec between two calls.
    std::memcpy(cauchy->parityRows, hostRows, 8);
    Block c(cauchy, 480, rng);
    check_pattern(cauchy, c, {0, 2}, rng);
    core_rs_release(cauchy);
    core_rs_release(host);
  }
}

TEST(Reconstruct, RowsThatCannotDetermineTheLossAreRefused) {
  std::mt19937 rng(7);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  const uint8_t sameRowTwice[8] = {1, 2, 3, 4, 1, 2, 3, 4};
  std::memcpy(codec->parityRows, sameRowTwice, 8);
  Block block(codec, 64, rng);
  ShardSet work = block.original;
  for (int32_t i = 0; i < 6; ++i) work.pointers[i] = work.bytes[i].data();
  std::memset(work.bytes[1].data(), 0x5A, 64);
  std::memset(work.bytes[2].data(), 0x5A, 64);
  const ShardSet before = work;
  const uint8_t marks[6] = {0, 1, 1, 0, 0, 0};
  EXPECT_EQ(core_rs_reconstruct(codec, work.pointers.data(), marks, 6, 64), -1);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(work.bytes[i], before.bytes[i]) << i;
  // One lost shard is still fine with these rows.
  check_pattern(codec, block, {2}, rng);
  core_rs_release(codec);
}

TEST(ReconstructCache, RepeatedPatternsReuseTheMatrixAcrossCodecs) {
  std::mt19937 rng(8);
  core_rs::rs_decode_cache_clear();
  uint64_t hits0 = 0, misses0 = 0, hits = 0, misses = 0;
  core_rs::rs_decode_cache_stats(&hits0, &misses0);
  // A video queue makes a codec for each recovery attempt; the second attempt with the same loss
  // finds the matrix of the first.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CORE_RS_CODEC* codec = core_rs_create(32, 8);
    ASSERT_NE(codec, nullptr);
    Block block(codec, 256, rng);
    check_pattern(codec, block, {3, 9, 33}, rng);
    core_rs_release(codec);
  }
  core_rs::rs_decode_cache_stats(&hits, &misses);
  EXPECT_EQ(misses - misses0, 1u);
  EXPECT_EQ(hits - hits0, 2u);
  // More patterns than the cache holds still decode correctly as old entries give way.
  CORE_RS_CODEC* codec = core_rs_create(32, 8);
  ASSERT_NE(codec, nullptr);
  Block block(codec, 64, rng);
  for (int32_t a = 0; a < 32; ++a)
    for (int32_t b : {a + 1, a + 5})
      if (b < 32) check_pattern(codec, block, {a, b}, rng);
  check_pattern(codec, block, {3, 9, 33}, rng);
  core_rs_release(codec);
}

TEST(ReconstructCache, AlternatingPatternsHitAndTheLastEntryIsCheckedAgainstTheRows) {
  std::mt19937 rng(11);
  core_rs::rs_decode_cache_clear();
  uint64_t hits0 = 0, misses0 = 0, hits = 0, misses = 0;
  core_rs::rs_decode_cache_stats(&hits0, &misses0);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  Block block(codec, 300, rng);
  // The entry used last is tried first; the other pattern is then found by the scan.
  for (int round = 0; round < 4; ++round) {
    check_pattern(codec, block, {1}, rng);
    check_pattern(codec, block, {0, 2}, rng);
  }
  core_rs::rs_decode_cache_stats(&hits, &misses);
  EXPECT_EQ(misses - misses0, 2u);
  EXPECT_EQ(hits - hits0, 6u);
  // The same pattern right after the rows changed: the entry used last matches the marks but not the
  // rows, and must not be taken.
  const uint8_t hostRows[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
  std::memcpy(codec->parityRows, hostRows, 8);
  Block changed(codec, 300, rng);
  check_pattern(codec, changed, {0, 2}, rng);
  core_rs::rs_decode_cache_stats(&hits, &misses);
  EXPECT_EQ(misses - misses0, 3u);
  core_rs_release(codec);
}

}  // namespace
