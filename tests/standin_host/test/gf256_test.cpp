/*
 * Checks the byte field's arithmetic by its algebraic rules, then the erasure coding that uses it,
 * by encoding random shards, losing some and comparing the rebuilt data with untouched originals.
 * Fixed coefficients pin the parity rows as well, since a round trip alone would pass with any
 * rows that agree with themselves.
 */
#include <gtest/gtest.h>

#include <random>

#include "gf256.h"
#include "reed_solomon.h"

namespace standin {
namespace {

TEST(Gf256, FieldRulesHold) {
  // 2 times 0x80 is 0x100, and XOR with 0x11D leaves 0x1D; exp(8) agrees because its base is 2.
  EXPECT_EQ(gf::mul(2, 0x80), 0x1D);  // x^8 reduces by 0x11D
  EXPECT_EQ(gf::exp(0), 1);
  EXPECT_EQ(gf::exp(8), 0x1D);
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(gf::mul(static_cast<uint8_t>(a), gf::inv(static_cast<uint8_t>(a))), 1) << a;
    EXPECT_EQ(gf::exp(gf::log(static_cast<uint8_t>(a))), a);
    EXPECT_EQ(gf::mul(static_cast<uint8_t>(a), 0), 0);
  }
  EXPECT_EQ(gf::inv(0), 0);
  // Multiplication distributes over XOR, the addition of the field.
  for (int a : {3, 0x53, 0xCA, 0xFF})
    for (int b : {1, 7, 0x8E})
      for (int c : {2, 0x40, 0xF4}) EXPECT_EQ(gf::mul(a, b ^ c), gf::mul(a, b) ^ gf::mul(a, c));
}

TEST(ReedSolomon, CauchyRowsAndLimits) {
  auto rs = ReedSolomon::cauchy(4, 2);
  ASSERT_TRUE(rs);
  // Each entry is the inverse of i XOR (2 + j): row 1, column 0 gives 1 XOR 2, which is 3, and its
  // inverse is 0xF4.
  const uint8_t expected[2][4] = {{0x8E, 0xF4, 0x47, 0xA7}, {0xF4, 0x8E, 0xA7, 0x47}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(rs->coefficient(i, j), expected[i][j]) << i << "," << j;
  // Data and parity together may reach 255 shards, so 200 + 55 is accepted and 200 + 56 is not.
  EXPECT_FALSE(ReedSolomon::cauchy(200, 56));
  EXPECT_FALSE(ReedSolomon::cauchy(0, 4));
  EXPECT_FALSE(ReedSolomon::cauchy(4, 0));
  EXPECT_TRUE(ReedSolomon::cauchy(200, 55));
}

std::vector<Bytes> random_shards(int n, size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<Bytes> s(n, Bytes(size));
  for (Bytes& b : s)
    for (uint8_t& x : b) x = static_cast<uint8_t>(gen());
  return s;
}

struct LossCase {
  int data, parity;
  std::vector<int> missing;  // shard indices, data and parity
  bool recoverable;
};

TEST(ReedSolomon, RepairsWhatTheParityCovers) {
  // Lost data shards need as many surviving parity shards: 10 + 2 without 0, 9 and 10 has two to
  // rebuild and one parity left, while losing 4 and 5 of 4 + 2 costs no data.
  const std::vector<LossCase> cases = {
      {4, 2, {1, 3}, true},
      {4, 2, {0}, true},
      {4, 2, {2, 4}, true},
      {4, 2, {0, 1, 2}, false},
      {4, 2, {4, 5}, true},
      {10, 2, {0, 9}, true},
      {10, 2, {0, 9, 10}, false},
      {1, 2, {0, 1}, true},
      {30, 6, {0, 5, 7, 11, 29, 31}, true},
      {200, 55, {0, 50, 100, 150, 199}, true},
  };
  for (const LossCase& c : cases) {
    auto rs = ReedSolomon::cauchy(c.data, c.parity);
    ASSERT_TRUE(rs);
    const size_t size = 1040;  // not a multiple of any vector width
    std::vector<Bytes> data = random_shards(c.data, size, static_cast<unsigned>(c.data * 31 + c.parity));
    std::vector<const uint8_t*> ptrs;
    for (const Bytes& d : data) ptrs.push_back(d.data());
    std::vector<Bytes> shards = data;
    for (Bytes& p : rs->encode(ptrs, size)) shards.push_back(std::move(p));
    std::vector<bool> present(shards.size(), true);
    for (int m : c.missing) {
      present[m] = false;
      // The filler keeps correct bytes from surviving in a lost shard, which would let the
      // comparison pass without any repair.
      std::fill(shards[m].begin(), shards[m].end(), 0xAA);
    }
    bool ok = rs->reconstruct(shards, present);
    EXPECT_EQ(ok, c.recoverable) << c.data << "+" << c.parity;
    if (ok) {
      for (int i = 0; i < c.data; ++i)
        EXPECT_EQ(shards[i], data[i]) << "shard " << i << " of " << c.data << "+" << c.parity;
    }
  }
}

TEST(ReedSolomon, GivenRowsReplaceTheCauchyOnes) {
  // Coefficients go row by row, four per parity shard, so 4 + 2 takes eight and the three given at
  // the end are refused.
  auto rs = ReedSolomon::with_rows(4, 2, {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C});
  ASSERT_TRUE(rs);
  std::vector<Bytes> data = random_shards(4, 63, 7);
  std::vector<const uint8_t*> ptrs;
  for (const Bytes& d : data) ptrs.push_back(d.data());
  std::vector<Bytes> parity = rs->encode(ptrs, 63);
  // Parity 0, byte 0, worked by hand from the row 0x77 0x40 0x38 0x0E.
  uint8_t p0 =
      gf::mul(0x77, data[0][0]) ^ gf::mul(0x40, data[1][0]) ^ gf::mul(0x38, data[2][0]) ^ gf::mul(0x0E, data[3][0]);
  EXPECT_EQ(parity[0][0], p0);
  std::vector<Bytes> shards = data;
  shards.push_back(parity[0]);
  shards.push_back(parity[1]);
  std::vector<bool> present = {true, false, true, false, true, true};
  ASSERT_TRUE(rs->reconstruct(shards, present));
  EXPECT_EQ(shards[1], data[1]);
  EXPECT_EQ(shards[3], data[3]);
  EXPECT_FALSE(ReedSolomon::with_rows(4, 2, {1, 2, 3}));
}

}  // namespace
}  // namespace standin
