// Every kernel family the processor runs gives the bytes of the product-table family, for every
// coefficient, any length and unaligned buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace {

using rs_test::available_families;
using rs_test::GuardedBytes;
using rs_test::random_bytes;

const CORE_GF_KERNELS& table_family() {
  return *available_families().back();
}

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
      ASSERT_EQ(got[i], want[i]) << k.name << " output " << i << " of " << s.outputs << "x" << s.sources << " length "
                                 << s.length;
  }
}

// Every length from 1 to 400 (below one vector of every family, then 1..63 past one to six 64-byte
// blocks, which spans the 120 to 400 bytes of audio shards) and 1..63 past 1,024 (the 1,040 and
// 1,008 bytes of video shards), with the buffers
// flush against an unreadable page at their end and, in a second run, at their start: a tail
// handled by an overlapping, bounced or masked vector must give the table's bytes, and must not read
// or write one byte outside the buffer (a guard page faults; the bytes around are compared too).
std::vector<size_t> tail_lengths() {
  std::vector<size_t> out;
  for (size_t n = 1; n <= 400; ++n) out.push_back(n);
  for (size_t n = 1025; n < 1088; ++n) out.push_back(n);
  return out;
}

class KernelTails : public ::testing::TestWithParam<std::tuple<const CORE_GF_KERNELS*, GuardedBytes::Edge>> {
 protected:
  static constexpr size_t kCapacity = 1088;
  static constexpr int kOutputs = 9;
  static constexpr int kSources = 5;  // distinct buffers, so a pass that mixes up two sources shows

  KernelTails() {
    for (auto& b : outputs_) b = std::make_unique<GuardedBytes>(kCapacity, edge());
    for (auto& b : sources_) b = std::make_unique<GuardedBytes>(kCapacity, edge());
  }
  const CORE_GF_KERNELS& family() const { return *std::get<0>(GetParam()); }
  GuardedBytes::Edge edge() const { return std::get<1>(GetParam()); }
  // Where a buffer of `length` bytes starts inside guarded room, and inside a plain copy of it.
  size_t offset(size_t length) const { return edge() == GuardedBytes::Edge::kEnd ? kCapacity - length : 0; }

  // Fills the guarded room with random bytes and returns a copy of it.
  std::vector<uint8_t> fill(const GuardedBytes& b) {
    std::vector<uint8_t> copy = random_bytes(rng_, kCapacity);
    std::memcpy(b.begin(), copy.data(), kCapacity);
    return copy;
  }
  static std::vector<uint8_t> contents(const GuardedBytes& b) { return {b.begin(), b.end()}; }

  std::mt19937 rng_{17};
  std::unique_ptr<GuardedBytes> outputs_[kOutputs];
  std::unique_ptr<GuardedBytes> sources_[kSources];
};

TEST_P(KernelTails, MultiplyAddAndScaleStayInsideTheBufferAndMatchTheTable) {
  const CORE_GF_KERNELS& t = table_family();
  const uint8_t coefficients[] = {0, 1, 2, 0x1D, 0x8E, 0xFF};
  for (size_t length : tail_lengths()) {
    const size_t at = offset(length);
    for (uint8_t c : coefficients) {
      auto want = fill(*outputs_[0]);
      auto source = fill(*sources_[0]);
      family().multiplyAdd(outputs_[0]->begin() + at, sources_[0]->begin() + at, c, length);
      t.multiplyAdd(want.data() + at, source.data() + at, c, length);
      ASSERT_EQ(contents(*outputs_[0]), want) << family().name << " multiplyAdd c=" << int{c} << " length=" << length;
      ASSERT_EQ(contents(*sources_[0]), source) << family().name << " multiplyAdd wrote its source";

      want = fill(*outputs_[0]);
      family().scale(outputs_[0]->begin() + at, c, length);
      t.scale(want.data() + at, c, length);
      ASSERT_EQ(contents(*outputs_[0]), want) << family().name << " scale c=" << int{c} << " length=" << length;
    }
  }
}

TEST_P(KernelTails, DotProductStaysInsideTheBuffersAndMatchesTheTable) {
  const CORE_GF_KERNELS& t = table_family();
  struct Shape {
    int outputs, sources;
  };
  // Up to 2 outputs over up to 4 sources have a pass of their own (the audio blocks of 4 + 2: 2 over
  // 4 to encode, 1 or 2 over 4 to rebuild); 3 outputs or 5 sources are the nearest shapes the
  // general pass takes. Nine outputs make two groups in every family; 70 sources cross the shuffle
  // families' source chunk and 256 the affine ones', so later chunks add to outputs that hold a tail
  // already.
  const Shape shapes[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2},  {2, 3},
                          {2, 4}, {3, 4}, {2, 5}, {3, 2}, {9, 3}, {2, 70}, {1, 256}};
  for (const Shape& shape : shapes) {
    std::vector<uint8_t> coefficients(static_cast<size_t>(shape.outputs) * shape.sources);
    std::vector<std::vector<uint8_t>> sourceCopies(kSources);
    for (int i = 0; i < kSources; ++i) sourceCopies[i] = fill(*sources_[i]);
    for (size_t length : tail_lengths()) {
      // Shifted with the length, so that every coefficient (0 and 1 too) comes up in every position.
      for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = static_cast<uint8_t>(i * 89 + 7 + length);
      const size_t at = offset(length);
      std::vector<std::vector<uint8_t>> want(shape.outputs);
      std::vector<const uint8_t*> sp(shape.sources), wsp(shape.sources);
      for (int i = 0; i < shape.sources; ++i) {
        sp[i] = sources_[i % kSources]->begin() + at;
        wsp[i] = sourceCopies[i % kSources].data() + at;
      }
      std::vector<uint8_t*> gp(shape.outputs), wp(shape.outputs);
      for (int i = 0; i < shape.outputs; ++i) {
        want[i] = fill(*outputs_[i]);  // stale bytes the kernel must overwrite
        gp[i] = outputs_[i]->begin() + at;
        wp[i] = want[i].data() + at;
      }
      family().dotProduct(gp.data(), shape.outputs, sp.data(), shape.sources, coefficients.data(), length);
      t.dotProduct(wp.data(), shape.outputs, wsp.data(), shape.sources, coefficients.data(), length);
      for (int i = 0; i < shape.outputs; ++i)
        ASSERT_EQ(contents(*outputs_[i]), want[i]) << family().name << " output " << i << " of " << shape.outputs << "x"
                                                   << shape.sources << " length " << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AvailableFamilies, KernelTails,
                         ::testing::Combine(::testing::ValuesIn(available_families()),
                                            ::testing::Values(GuardedBytes::Edge::kEnd, GuardedBytes::Edge::kStart)),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param)->name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n + (std::get<1>(info.param) == GuardedBytes::Edge::kEnd ? "_GuardAfter"
                                                                                           : "_GuardBefore");
                         });

INSTANTIATE_TEST_SUITE_P(AvailableFamilies, KernelFamily, ::testing::ValuesIn(available_families()),
                         [](const auto& info) {
                           std::string n = info.param->name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
