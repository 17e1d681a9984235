// Audio's 4 data + 2 parity shards with one kernel family against ISA-L's code of the same width,
// taken in alternating turns within one run, so that a busy machine slows both sides alike.
//
//   core_reed_solomon_turns_bench [--family=shuffle-256] [--turns=41] [--batch-us=40]
//
// Columns per shard size: encode (both parity shards from the data); the repair pass with one and with
// two data shards lost, our kernel against ISA-L's over the same decoding matrix (ISA-L's tables made
// beforehand); and the whole repair with one and two lost, core_rs_reconstruct as the receive path
// calls it (loss marks to rebuilt shards, warm decoding-matrix cache) against that same bare ISA-L
// kernel, which plans nothing. Each turn times a batch of calls of ours and of ISA-L's (who goes first alternates);
// the printed ratio is the median of the turns' ratios, beside the quartiles and the median times.
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_block.h"
#include "core/reed_solomon.h"
#include "gf_kernels.h"
#include "rs_decode.h"

namespace {

constexpr int32_t kData = 4, kParity = 2, kTotal = kData + kParity;
const int32_t kSizes[] = {120, 127, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 333, 340, 360, 380, 400};

using IsalEncode = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

struct Options {
  std::string family = "shuffle-256";
  int turns = 41;
  double batchUs = 40;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--family=", 0) == 0)
      o->family = a.substr(9);
    else if (a.rfind("--turns=", 0) == 0)
      o->turns = std::atoi(a.c_str() + 8);
    else if (a.rfind("--batch-us=", 0) == 0)
      o->batchUs = std::atof(a.c_str() + 11);
    else
      return false;
  }
  return o->turns > 0 && o->batchUs > 0;
}

const CORE_GF_KERNELS* find_family(const std::string& name) {
  int count = 0;
  const core_rs::GfFamily* families = core_rs::gf_families(&count);
  for (int i = 0; i < count; ++i)
    if (name == families[i].kernels->name) return families[i].available() ? families[i].kernels : nullptr;
  return nullptr;
}

// ISA-L's kernels of the family's width (its header declares no 512-bit entry; there its own choice).
IsalEncode isal_of_width(int32_t width, const char** name) {
  if (width == 64) {
    *name = "own choice";
    return ec_encode_data;
  }
  if (width >= 32 && core_cpu_has_feature("avx2")) {
    *name = "avx2";
    return ec_encode_data_avx2;
  }
  if (width >= 16 && core_cpu_has_feature("ssse3")) {
    *name = "sse";
    return ec_encode_data_sse;
  }
  *name = "base";
  return ec_encode_data_base;
}

// One block of shards with valid parity, its codec forced onto the family under test.
struct Block : BenchBlock {
  Block(int32_t size, const CORE_GF_KERNELS* family) : BenchBlock(kData, kParity, size, static_cast<unsigned>(size)) {
    codec->dotProduct = family->dotProduct;
    codec->multiplyAdd = family->multiplyAdd;
    codec->scale = family->scale;
  }
  bool intact() const {
    for (int32_t i = 0; i < kTotal; ++i)
      if (!BenchBlock::intact(i)) return false;
    return true;
  }
};

// The two sides of one row, each one call of the operation.
struct Sides {
  virtual ~Sides() = default;
  virtual void ours() = 0;
  virtual void isal() = 0;
  // The shards a call of either side writes.
  virtual std::vector<int32_t> written() const = 0;
};

struct EncodeSides : Sides {
  EncodeSides(Block& b, IsalEncode e) : block(b), encode(e), tables(32 * kData * kParity) {
    ec_init_tables(kData, kParity, b.codec->parityRows, tables.data());
  }
  std::vector<int32_t> written() const override { return {kData, kData + 1}; }
  void ours() override { core_rs_encode(block.codec, block.shards.data(), kTotal, block.shardSize); }
  void isal() override {
    encode(block.shardSize, kData, kParity, tables.data(), block.shards.data(), block.shards.data() + kData);
  }
  Block& block;
  IsalEncode encode;
  std::vector<uint8_t> tables;
};

struct RepairSides : Sides {
  RepairSides(Block& b, IsalEncode e, const std::vector<int32_t>& lost, bool whole)
      : block(b), encode(e), wholeRepair(whole), marks(kTotal, 0) {
    for (int32_t i : lost) marks[i] = 1;
    lostShards = lost;
    core_rs::RsDecodePlan plan;
    if (core_rs::rs_plan_decode(b.codec, marks.data(), &plan) != 0) std::abort();
    const int32_t m = plan.missingCount;
    matrix.assign(plan.matrix, plan.matrix + static_cast<size_t>(m) * kData);
    tables.resize(32 * static_cast<size_t>(kData) * m);
    ec_init_tables(kData, m, matrix.data(), tables.data());
    for (int32_t r = 0; r < m; ++r) outputs.push_back(b.shards[plan.missing[r]]);
    for (int32_t s = 0; s < kData; ++s) {
      sources.push_back(b.shards[plan.sources[s]]);
      isalSources.push_back(b.shards[plan.sources[s]]);
    }
  }
  std::vector<int32_t> written() const override { return lostShards; }
  void ours() override {
    if (!wholeRepair) {
      block.codec->dotProduct(outputs.data(), static_cast<int32_t>(outputs.size()), sources.data(), kData,
                              matrix.data(), static_cast<size_t>(block.shardSize));
    } else if (core_rs_reconstruct(block.codec, block.shards.data(), marks.data(), kTotal, block.shardSize) != 0) {
      std::abort();
    }
  }
  void isal() override {
    encode(block.shardSize, kData, static_cast<int>(outputs.size()), tables.data(), isalSources.data(), outputs.data());
  }
  Block& block;
  IsalEncode encode;
  bool wholeRepair;
  std::vector<uint8_t> marks;
  std::vector<int32_t> lostShards;
  std::vector<uint8_t> matrix, tables;
  std::vector<uint8_t*> outputs, isalSources;
  std::vector<const uint8_t*> sources;
};

using Clock = std::chrono::steady_clock;

template <class F>
double batch_ns(F&& call, int calls) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    call();
    __asm__ __volatile__("" ::: "memory");
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

struct RowResult {
  double median, low, high, oursNs, isalNs;
};

RowResult run_row(Sides& sides, const Options& o) {
  // Enough calls that a batch of the slower side lasts about batchUs.
  for (int i = 0; i < 200; ++i) {
    sides.ours();
    sides.isal();
  }
  const double probe = std::max(batch_ns([&] { sides.ours(); }, 200), batch_ns([&] { sides.isal(); }, 200));
  const int calls = std::max(1, static_cast<int>(o.batchUs * 1000 / probe));
  std::vector<double> ratios, ours, isal;
  for (int t = 0; t < o.turns; ++t) {
    double a, b;
    if (t % 2 == 0) {
      a = batch_ns([&] { sides.ours(); }, calls);
      b = batch_ns([&] { sides.isal(); }, calls);
    } else {
      b = batch_ns([&] { sides.isal(); }, calls);
      a = batch_ns([&] { sides.ours(); }, calls);
    }
    ratios.push_back(a / b);
    ours.push_back(a);
    isal.push_back(b);
  }
  return {quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75), quantile(ours, 0.5),
          quantile(isal, 0.5)};
}

void print_load(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: %s [--family=NAME] [--turns=N] [--batch-us=US]\n", argv[0]);
    return 2;
  }
  const CORE_GF_KERNELS* family = find_family(o.family);
  if (family == nullptr) {
    std::fprintf(stderr, "kernel family %s is not built in or not available here\n", o.family.c_str());
    return 2;
  }
  const char* isalName = nullptr;
  const IsalEncode isal = isal_of_width(family->width, &isalName);
  std::printf("4+2, family %s against ISA-L %s; %d turns of %.0f us per side\n", family->name, isalName, o.turns,
              o.batchUs);
  print_load("before");
  std::printf("Ratio = our time / ISA-L's (median of the turns [quartiles]); '*' above 1.00. Times in ns per call.\n");
  std::printf(
      " size | encode                     | repair pass, 1 lost        | repair pass, 2 lost        "
      "| whole repair, 1 lost       | whole repair, 2 lost\n");
  double worst = 0, worstWhole = 0;
  bool broken = false;
  for (int32_t size : kSizes) {
    Block block(size, family);
    EncodeSides encode(block, isal);
    RepairSides one(block, isal, {1}, false), two(block, isal, {0, 2}, false);
    RepairSides wholeOne(block, isal, {1}, true), wholeTwo(block, isal, {0, 2}, true);
    std::printf("%5d |", size);
    for (Sides* sides : std::initializer_list<Sides*>{&encode, &one, &two, &wholeOne, &wholeTwo}) {
      const bool whole = sides == &wholeOne || sides == &wholeTwo;
      // Each side on its own must write the shards back as they were encoded.
      block.damage(sides->written());
      sides->ours();
      const bool oursRight = block.intact();
      block.damage(sides->written());
      sides->isal();
      if (!oursRight || !block.intact()) {
        std::fprintf(stderr, "%d bytes: %s wrote wrong shards\n", size, oursRight ? "ISA-L" : "ours");
        broken = true;
      }
      const RowResult r = run_row(*sides, o);
      double& largest = whole ? worstWhole : worst;
      largest = std::max(largest, r.median);
      std::printf(" %5.2f%c [%4.2f %4.2f] %4.0f/%4.0f |", r.median, r.median > 1.0 ? '*' : ' ', r.low, r.high, r.oursNs,
                  r.isalNs);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("Largest median ratio: encode and repair pass %.2f, whole repair %.2f\n", worst, worstWhole);
  print_load("after");
  return broken ? 1 : 0;
}
