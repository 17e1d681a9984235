// Parity from the codec's matrix equals ISA-L's ec_encode_data on the same matrix.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace {

using rs_test::ShardSet;

// Encodes with whatever parityRows and dotProduct the codec holds at the moment, so callers swap
// either one before calling. A failed ASSERT leaves only this helper; the caller keeps running
// unless it checks.
void expect_parity_matches_isal(CORE_RS_CODEC* codec, int32_t size, std::mt19937& rng, const char* family) {
  const int32_t k = codec->dataShards, p = codec->parityShards, n = codec->totalShards;
  ShardSet ours(n, size), oracle(n, size);
  ours.fill_random(rng, 0, n);  // stale parity must be overwritten
  // Only the data shards are copied, so the oracle's parity comes from ISA-L alone.
  for (int32_t i = 0; i < k; ++i) oracle.bytes[i] = ours.bytes[i];
  ASSERT_EQ(core_rs_encode(codec, ours.pointers.data(), n, size), 0);
  rs_test::isal_encode(codec->parityRows, k, p, oracle, size);
  for (int32_t i = k; i < n; ++i)
    ASSERT_EQ(ours.bytes[i], oracle.bytes[i])
        << family << " " << k << "+" << p << " size " << size << " parity shard " << (i - k);
}

TEST(EncodeOracle, ParityEqualsIsalOnTheCauchyMatrix) {
  std::mt19937 rng(2024);
  struct Shape {
    int32_t data, parity, size;
  };
  // 254+1, 1+254 and 200+55 reach the limit of 255 shards; 1409 is one byte past 22 * 64, which
  // leaves a tail of a single byte.
  std::vector<Shape> shapes = {{4, 2, 1408}, {10, 2, 1408}, {32, 8, 1408},  {64, 16, 1408}, {1, 1, 1},
                               {254, 1, 77}, {1, 254, 65},  {200, 55, 130}, {4, 2, 1040},   {7, 5, 1409}};
  for (int i = 0; i < 40; ++i) {
    // At most 96 + 24 = 120 shards, so creation has no reason to refuse a random shape.
    const int32_t data = 1 + static_cast<int32_t>(rng() % 96);
    const int32_t parity = 1 + static_cast<int32_t>(rng() % 24);
    const int32_t size = 1 + static_cast<int32_t>(rng() % 2100);
    shapes.push_back({data, parity, size});
  }
  const auto families = rs_test::available_families();
  for (const Shape& s : shapes) {
    CORE_RS_CODEC* codec = core_rs_create(s.data, s.parity);
    ASSERT_NE(codec, nullptr);
    for (const CORE_GF_KERNELS* family : families) {
      // Replaces the kernel picked at creation, so one codec and one matrix serve every family.
      codec->dotProduct = family->dotProduct;
      expect_parity_matches_isal(codec, s.size, rng, family->name);
    }
    core_rs_release(codec);
  }
}

TEST(EncodeOracle, AudioBlocksOfEverySizeEqualIsalWithEveryFamily) {
  // An audio block is 4 data + 2 parity shards of one Opus packet each: any size up to 400 bytes.
  std::mt19937 rng(41);
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  for (const CORE_GF_KERNELS* family : rs_test::available_families()) {
    codec->dotProduct = family->dotProduct;
    for (int32_t size = 1; size <= 400; ++size) {
      expect_parity_matches_isal(codec, size, rng, family->name);
      // The helper's failed ASSERT does not end this test; without the break up to 400 sizes would
      // repeat the same report.
      if (HasFatalFailure()) break;
    }
  }
  core_rs_release(codec);
}

TEST(EncodeOracle, ParityFollowsRowsTheCallerPutsIn) {
  // The fixed rows a host uses for its audio blocks, put in after creation.
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  const uint8_t rows[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
  // Two rows of four coefficients, row after row: parity 0 is 0x77*d0 ^ 0x40*d1 ^ 0x38*d2 ^
  // 0x0E*d3. The oracle reads these same rows, so an encoder still working from the matrix made at
  // creation would differ.
  std::memcpy(codec->parityRows, rows, 8);
  std::mt19937 rng(5);
  expect_parity_matches_isal(codec, 480, rng, "chosen");
  core_rs_release(codec);
}

TEST(EncodeOracle, RefusesBadCalls) {
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  ShardSet set(6, 64);
  // Each call spoils one argument of an otherwise valid one: the codec, the pointer array, the
  // shard count (5 instead of 6), then the size.
  EXPECT_EQ(core_rs_encode(nullptr, set.pointers.data(), 6, 64), -1);
  EXPECT_EQ(core_rs_encode(codec, nullptr, 6, 64), -1);
  EXPECT_EQ(core_rs_encode(codec, set.pointers.data(), 5, 64), -1);
  EXPECT_EQ(core_rs_encode(codec, set.pointers.data(), 6, 0), -1);
  // Index 5 is the last parity shard, so the null check has to cover the outputs as well as the
  // data.
  set.pointers[5] = nullptr;
  EXPECT_EQ(core_rs_encode(codec, set.pointers.data(), 6, 64), -1);
  core_rs_release(codec);
}

}  // namespace
