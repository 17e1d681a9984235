#include "base/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace {

TEST(RandomBytes, FillsLargeBuffersAndDiffersBetweenCalls) {
  std::array<uint8_t, 4096> a{}, b{};
  base::random_bytes(a);
  base::random_bytes(b);
  EXPECT_NE(a, b);
  // Every byte value should turn up in 4 KiB of uniform bytes (the chance of a miss is about 2^-20).
  std::set<uint8_t> seen(a.begin(), a.end());
  seen.insert(b.begin(), b.end());
  EXPECT_EQ(256u, seen.size());
  EXPECT_NE(base::random_u64(), base::random_u64());
}

}  // namespace
