// The field's tables, the Cauchy matrix of a new codec, the refused shapes and the kernel choice.
#include <gtest/gtest.h>

#include <cstring>

#include "core/reed_solomon.h"
#include "gf_kernels.h"
#include "gf_tables.h"
#include "test_support.h"

using rs_test::slow_mul;

TEST(GaloisField, TablesAgreeWithBitwiseMultiplication) {
  const auto& t = core_rs::kGf;
  const uint8_t* product = core_rs::gf_product_table();
  // The powers of 2 repeat after 255 steps and the table holds two periods, so a sum of two
  // logarithms, at most 254 + 254 = 508, indexes it without a reduction. Entry 255 is 1 again,
  // like entry 0.
  for (unsigned i = 0; i < 510; ++i) {
    uint8_t power = 1;
    for (unsigned j = 0; j < i % 255; ++j) power = slow_mul(power, 2);
    ASSERT_EQ(t.exp[i], power) << "exp " << i;
  }
  // Starts at 1 because zero has neither a logarithm nor an inverse; the fixed values in its slots
  // are checked after the loop.
  for (unsigned x = 1; x < 256; ++x) {
    ASSERT_EQ(t.exp[t.log[x]], x) << "log " << x;
    ASSERT_EQ(slow_mul(static_cast<uint8_t>(x), t.inv[x]), 1) << "inverse " << x;
  }
  EXPECT_EQ(t.inv[0], 0);
  EXPECT_EQ(t.log[0], 255);
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned x = 0; x < 256; ++x) {
      const uint8_t want = slow_mul(static_cast<uint8_t>(c), static_cast<uint8_t>(x));
      ASSERT_EQ(product[c * 256 + x], want) << c << " * " << x;
      // Multiplication distributes over XOR, so c * x is c * (low nibble) ^ c * (high nibble <<
      // 4). The first 16 entries serve the low nibble, the next 16 the high one: x = 0xA7 reads
      // entries 7 and 16 + 10 = 26.
      ASSERT_EQ(t.nibbles[c][x & 15] ^ t.nibbles[c][16 + (x >> 4)], want) << "nibble tables " << c << " * " << x;
      // What GF2P8AFFINEQB computes with this word: bit i = parity(x & byte (7 - i)).
      uint8_t affine = 0;
      for (unsigned i = 0; i < 8; ++i) {
        // Result bit 0 takes its row from the top byte of the word (shift 56), bit 7 from the
        // lowest (shift 0).
        const uint8_t row = static_cast<uint8_t>(t.affine[c] >> (8 * (7 - i)));
        affine |= static_cast<uint8_t>(__builtin_parity(row & x) << i);
      }
      ASSERT_EQ(affine, want) << "affine matrix " << c << " * " << x;
    }
  }
}

TEST(CodecCreate, RefusesShapesOutsideTheField) {
  struct Case {
    int32_t data, parity;
    bool ok;
  };
  // Both counts must be at least 1 and their sum at most 255: 128 + 127 passes, 200 + 56 = 256
  // does not.
  const Case cases[] = {{4, 2, true},     {1, 1, true},   {254, 1, true}, {1, 254, true},   {128, 127, true},
                        {200, 56, false}, {0, 4, false},  {4, 0, false},  {255, 1, false},  {1, 255, false},
                        {256, 1, false},  {-1, 2, false}, {2, -1, false}, {255, 255, false}};
  for (const Case& c : cases) {
    CORE_RS_CODEC* codec = core_rs_create(c.data, c.parity);
    EXPECT_EQ(codec != nullptr, c.ok) << c.data << "+" << c.parity;
    if (codec) {
      EXPECT_EQ(codec->dataShards, c.data);
      EXPECT_EQ(codec->parityShards, c.parity);
      EXPECT_EQ(codec->totalShards, c.data + c.parity);
    }
    // Also reached with null for the refused shapes, so release has to accept it.
    core_rs_release(codec);
  }
  core_rs_release(nullptr);
}

TEST(CodecCreate, FillsTheCauchyMatrix) {
  CORE_RS_CODEC* codec = core_rs_create(4, 2);
  ASSERT_NE(codec, nullptr);
  // Row 0 holds the inverses of 2, 3, 4, 5 and row 1 those of 1 ^ 2 = 3, 1 ^ 3 = 2, 1 ^ 4 = 5, 1 ^
  // 5 = 4, which is why the second row is the first with its pairs swapped.
  const uint8_t want[8] = {0x8E, 0xF4, 0x47, 0xA7, 0xF4, 0x8E, 0xA7, 0x47};
  EXPECT_EQ(std::memcmp(codec->parityRows, want, 8), 0);
  core_rs_release(codec);

  // Every entry is 1 / (i ^ (parity + j)) for bigger shapes too, checked against the bitwise multiply.
  const int32_t shapes[][2] = {{10, 2}, {32, 8}, {64, 16}, {200, 55}};
  for (const auto& s : shapes) {
    codec = core_rs_create(s[0], s[1]);
    ASSERT_NE(codec, nullptr);
    // Row numbers stay below the parity count and parity + j never does, so the XOR is never zero
    // and an inverse exists for each entry.
    for (int32_t i = 0; i < s[1]; ++i)
      for (int32_t j = 0; j < s[0]; ++j)
        ASSERT_EQ(slow_mul(codec->parityRows[i * s[0] + j], static_cast<uint8_t>(i ^ (s[1] + j))), 1)
            << s[0] << "+" << s[1] << " row " << i << " column " << j;
    core_rs_release(codec);
  }
}

TEST(CodecCreate, MemoryIsAlignedToTheKernelWidthAndMatricesDoNotOverlap) {
  CORE_RS_CODEC* codec = core_rs_create(64, 16);
  ASSERT_NE(codec, nullptr);
  const auto width = static_cast<uintptr_t>(codec->kernelWidth);
  // Fatal, because a width of zero would make the remainders below divide by zero.
  ASSERT_GE(width, 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(codec) % width, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(codec->parityRows) % width, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(codec->decodeMatrix) % width, 0u);
  // The 64 * 16 = 1024 bytes of parity rows must end before the decoding matrix starts, and the
  // rows must start past the codec struct itself.
  EXPECT_GE(codec->decodeMatrix, codec->parityRows + 64 * 16);
  EXPECT_GE(codec->parityRows, reinterpret_cast<uint8_t*>(codec + 1));
  // The whole scratch area is ours to write (ASan would object otherwise).
  std::memset(codec->decodeMatrix, 0xAB, 64 * 64);
  core_rs_release(codec);
}

TEST(KernelChoice, TakesTheFirstFamilyTheProcessorRuns) {
  const auto families = rs_test::available_families();
  ASSERT_FALSE(families.empty());
  // The list runs in order of preference with the table family last, so its front is what
  // core_gf_init should choose.
  EXPECT_STREQ(families.back()->name, "table");
  CORE_GF_KERNELS chosen{};
  const int32_t width = core_gf_init(&chosen);
  EXPECT_STREQ(chosen.name, families.front()->name);
  EXPECT_EQ(chosen.multiplyAdd, families.front()->multiplyAdd);
  // The return value is 0 for the table family even though its width field is not; the codec's
  // kernelWidth follows the field, not the return value.
  EXPECT_EQ(width, std::strcmp(chosen.name, "table") == 0 ? 0 : chosen.width);
  CORE_RS_CODEC* codec = core_rs_create(10, 2);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->multiplyAdd, chosen.multiplyAdd);
  EXPECT_EQ(codec->scale, chosen.scale);
  EXPECT_EQ(codec->dotProduct, chosen.dotProduct);
  EXPECT_EQ(codec->kernelWidth, chosen.width);
  core_rs_release(codec);
  // Without a struct to fill, the call still reports the same width.
  EXPECT_EQ(core_gf_init(nullptr), width);
}

TEST(KernelChoice, FeatureTestAgreesWithTheCompilerAndRefusesOtherNames) {
  __builtin_cpu_init();
  // The builtin returns an int that is merely non-zero when the feature is present, hence the cast
  // to bool before comparing.
  EXPECT_EQ(core_cpu_has_feature("ssse3"), static_cast<bool>(__builtin_cpu_supports("ssse3")));
  EXPECT_EQ(core_cpu_has_feature("avx2"), static_cast<bool>(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(core_cpu_has_feature("avx512f"), static_cast<bool>(__builtin_cpu_supports("avx512f")));
  EXPECT_EQ(core_cpu_has_feature("avx512bw"), static_cast<bool>(__builtin_cpu_supports("avx512bw")));
  EXPECT_EQ(core_cpu_has_feature("gfni"), static_cast<bool>(__builtin_cpu_supports("gfni")));
  // Names must match exactly: another case, a prefix such as "avx" or a trailing space is refused,
  // whatever the processor supports.
  for (const char* name : {"sse2", "", "AVX2", "avx", "avx512", "gfni ", "neon"})
    EXPECT_FALSE(core_cpu_has_feature(name)) << name;
  EXPECT_FALSE(core_cpu_has_feature(nullptr));
}
