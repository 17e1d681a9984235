// Zero-filled, aligned blocks of core_aligned_alloc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/reed_solomon.h"

TEST(AlignedAlloc, BlocksAreZeroedAlignedAndAsLargeAsPromised) {
  struct Case {
    size_t count, size, alignment, usable;  // usable 0: null expected
  };
  // Usable size is count times size with each element rounded up to the alignment on its own: 3 x
  // 10 at 64 gives 3 * 64 = 192, not 30 rounded to 64. Alignments 0 and 1 round nothing. Null is
  // due for a zero count or size, an alignment that is no power of two (24), and a product or
  // rounding that overflows size_t.
  const Case cases[] = {
      {3, 10, 0, 30},      {3, 10, 1, 30},   {3, 10, 64, 192},          {1, 1, 2, 2},
      {5, 3, 4, 20},       {2, 64, 64, 128}, {7, 1500, 32, 7 * 1504},   {0, 16, 16, 0},
      {16, 0, 16, 0},      {1, 16, 24, 0},   {SIZE_MAX / 2, 64, 64, 0}, {2, SIZE_MAX - 8, 64, 0},
      {SIZE_MAX, 2, 0, 0},
  };
  for (const Case& c : cases) {
    auto* block = static_cast<uint8_t*>(core_aligned_alloc(c.count, c.size, c.alignment));
    SCOPED_TRACE(::testing::Message() << c.count << " x " << c.size << " align " << c.alignment);
    if (c.usable == 0) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    // Alignment 0 would make the remainder below divide by zero.
    if (c.alignment >= 2) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    }
    for (size_t i = 0; i < c.usable; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    std::memset(block, 0xFF, c.usable);  // ASan reports a block shorter than promised
    core_aligned_free(block);
  }
  core_aligned_free(nullptr);
}
