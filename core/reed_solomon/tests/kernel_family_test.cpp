// Every kernel family the processor runs gives the bytes of the product-table family, for every
// coefficient, any length and unaligned buffers.
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace {

using rs_test::available_families;
using rs_test::random_bytes;

const CORE_GF_KERNELS& table_family() { return *available_families().back(); }

// Lengths around every block width (16, 32, 64, twice that for the unrolled steps) and a shard of
// 1040 bytes, which is not a multiple of 64.
const size_t kLengths[] = {0, 1, 7, 15, 17, 31, 33, 63, 65, 127, 129, 200, 1040, 1409};

class KernelFamily : public ::testing::TestWithParam<const CORE_GF_KERNELS*> {};

TEST(KernelFamilyTable, MatchesBitwiseMultiplication) {
    std::mt19937 rng(7);
    const CORE_GF_KERNELS& t = table_family();
    const auto src = random_bytes(rng, 131);
    for (unsigned c = 0; c < 256; ++c) {
        auto dst = random_bytes(rng, 131);
        auto want = dst;
        for (size_t i = 0; i < 131; ++i) want[i] ^= rs_test::slow_mul(static_cast<uint8_t>(c), src[i]);
        t.multiplyAdd(dst.data(), src.data(), static_cast<uint8_t>(c), 131);
        ASSERT_EQ(dst, want) << "multiplyAdd " << c;
        auto buf = src;
        t.scale(buf.data(), static_cast<uint8_t>(c), 131);
        for (size_t i = 0; i < 131; ++i) ASSERT_EQ(buf[i], rs_test::slow_mul(static_cast<uint8_t>(c), src[i])) << c;
    }
}

TEST_P(KernelFamily, MultiplyAddAndScaleMatchTheTableForEveryCoefficient) {
    const CORE_GF_KERNELS& k = *GetParam();
    const CORE_GF_KERNELS& t = table_family();
    std::mt19937 rng(11);
    const auto source = random_bytes(rng, 1409 + 8);
    const auto start = random_bytes(rng, 1409 + 8);
    for (size_t length : kLengths) {
        // Unaligned source and destination, offset differently.
        const size_t so = length % 3 + 1, dof = length % 5;
        for (unsigned c = 0; c < 256; ++c) {
            std::vector<uint8_t> got(start), want(start);
            k.multiplyAdd(got.data() + dof, source.data() + so, static_cast<uint8_t>(c), length);
            t.multiplyAdd(want.data() + dof, source.data() + so, static_cast<uint8_t>(c), length);
            ASSERT_EQ(got, want) << k.name << " multiplyAdd c=" << c << " length=" << length;
            got = start;
            want = start;
            k.scale(got.data() + dof, static_cast<uint8_t>(c), length);
            t.scale(want.data() + dof, static_cast<uint8_t>(c), length);
            ASSERT_EQ(got, want) << k.name << " scale c=" << c << " length=" << length;
        }
    }
}

TEST_P(KernelFamily, DotProductMatchesTheTableOverManyShapes) {
    const CORE_GF_KERNELS& k = *GetParam();
    const CORE_GF_KERNELS& t = table_family();
    std::mt19937 rng(13);
    struct Shape {
        int32_t outputs, sources;
        size_t length;
    };
    // 16 x 16 carries every coefficient once; 70 and 130 sources cross the families' source chunks;
    // 1..17 outputs cover every group size and the uneven grouping.
    const Shape shapes[] = {{16, 16, 1408}, {1, 1, 1},     {3, 5, 63},   {6, 10, 1040}, {7, 3, 129},    {8, 64, 1408},
                            {9, 2, 255},    {13, 70, 333}, {17, 31, 97}, {2, 130, 200}, {16, 64, 1409}, {5, 1, 4096}};
    for (const Shape& s : shapes) {
        std::vector<uint8_t> coefficients(static_cast<size_t>(s.outputs) * s.sources);
        for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = static_cast<uint8_t>(i * 167 + 3);
        if (s.outputs == 16 && s.sources == 16)
            for (size_t i = 0; i < 256; ++i) coefficients[i] = static_cast<uint8_t>(i);
        std::vector<std::vector<uint8_t>> src(s.sources), got(s.outputs), want(s.outputs);
        std::vector<const uint8_t*> sp(s.sources);
        std::vector<uint8_t*> gp(s.outputs), wp(s.outputs);
        for (int32_t i = 0; i < s.sources; ++i) {
            src[i] = random_bytes(rng, s.length + 1);
            sp[i] = src[i].data() + 1;  // unaligned
        }
        for (int32_t i = 0; i < s.outputs; ++i) {
            got[i] = random_bytes(rng, s.length + 3);  // stale bytes the kernel must overwrite
            want[i] = got[i];
            gp[i] = got[i].data() + 3;
            wp[i] = want[i].data() + 3;
        }
        k.dotProduct(gp.data(), s.outputs, sp.data(), s.sources, coefficients.data(), s.length);
        t.dotProduct(wp.data(), s.outputs, sp.data(), s.sources, coefficients.data(), s.length);
        for (int32_t i = 0; i < s.outputs; ++i)
            ASSERT_EQ(got[i], want[i]) << k.name << " output " << i << " of " << s.outputs << "x" << s.sources
                                       << " length " << s.length;
    }
}

INSTANTIATE_TEST_SUITE_P(AvailableFamilies, KernelFamily, ::testing::ValuesIn(available_families()),
                         [](const auto& info) {
                             std::string n = info.param->name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
