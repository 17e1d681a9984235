// Encode and reconstruction speed of the codec against Intel ISA-L on the same matrices and shapes,
// at every shard size the program produces, printed as time ratios at the end of the run.
//
// Shard sizes: a video shard is the packet size plus its 16-byte header: 1,040 at the default and
// remote-IPv4 packet size of 1,024, 1,008 when video encryption takes 32 bytes of that, 1,200 at the
// remote-IPv6 cap of 1,184 (1,168 encrypted), 1,408 at 1,392 (1,376 encrypted). An audio shard is one
// Opus packet of a few hundred bytes, always in blocks of 4 data + 2 parity shards.
//
// Rows: data+parity of 4+2, 10+2, 32+8 and 64+16 at the video sizes, 4+2 at the audio sizes. Per row:
//   encode       all parity shards from the data shards;
//   data_pass    the multiplication by the decoding matrix alone, ours vs ec_encode_data with the
//                same matrix's tables, for some numbers of lost data shards (all parity present);
//   reconstruct  (at 1,408 bytes, every number of lost shards) everything from the loss marks to the
//                rebuilt shards: ours with a warm and with an emptied decode-matrix cache; ISA-L as
//                its own recipe does it (invert the k x k matrix of surviving rows, ec_init_tables,
//                ec_encode_data) and, stricter, with the same small m x m inversion that ours does,
//                built from ISA-L's primitives.
// Encode is also run with every kernel family this processor has, at 4+2.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_block.h"
#include "core/reed_solomon.h"
#include "gf_kernels.h"
#include "rs_decode.h"

namespace {

const int32_t kVideoSizes[] = {1008, 1040, 1168, 1200, 1376, 1408};
const int32_t kAudioSizes[] = {120, 127, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 333, 340, 360, 380, 400};
// The size of the detailed reconstruction table.
constexpr int32_t kReconstructSize = 1408;

struct Shape {
  int32_t data, parity;
};
const Shape kVideoShapes[] = {{4, 2}, {10, 2}, {32, 8}, {64, 16}};
const Shape kAudioShape = {4, 2};

std::string shape_name(const Shape& s) {
  return std::to_string(s.data) + "+" + std::to_string(s.parity);
}

// The numbers of lost data shards whose data pass is timed at every size: one, half and all of
// the parity.
std::vector<int32_t> sampled_losses(const Shape& s) {
  std::vector<int32_t> out = {1};
  if (s.parity / 2 > 1) out.push_back(s.parity / 2);
  if (s.parity > 1) out.push_back(s.parity);
  return out;
}

std::vector<int32_t> all_sizes() {
  std::vector<int32_t> sizes(std::begin(kAudioSizes), std::end(kAudioSizes));
  sizes.insert(sizes.end(), std::begin(kVideoSizes), std::end(kVideoSizes));
  return sizes;
}

std::vector<Shape> shapes_at(int32_t size) {
  if (size < kVideoSizes[0]) return {kAudioShape};
  return std::vector<Shape>(std::begin(kVideoShapes), std::end(kVideoShapes));
}

// "encode/4+2/1040", the stem of a row's benchmark names.
std::string row_name(const char* what, const Shape& s, int32_t size) {
  return std::string(what) + "/" + shape_name(s) + "/" + std::to_string(size);
}

// One block of a shape, seeded by the shape.
struct Block : BenchBlock {
  Block(const Shape& s, int32_t size)
      : BenchBlock(s.data, s.parity, size, static_cast<unsigned>(s.data * 1000 + s.parity)), shape(s) {}

  // Lost data shards spread over the block: 0, data/lost, 2*data/lost, ...
  std::vector<int32_t> lost_shards(int32_t lost) const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < lost; ++i) out.push_back(i * shape.data / lost);
    return out;
  }
  void check(const std::vector<int32_t>& lost, const char* what) const {
    for (int32_t i : lost)
      if (!intact(i)) {
        std::fprintf(stderr, "%s %s at %d bytes: shard %d not rebuilt\n", what, shape_name(shape).c_str(), shardSize,
                     i);
        std::exit(1);
      }
  }

  Shape shape;
};

std::map<std::string, Block*>& blocks() {
  static std::map<std::string, Block*> b;
  return b;
}

Block& block_for(const Shape& s, int32_t size) {
  Block*& b = blocks()[shape_name(s) + "/" + std::to_string(size)];
  if (!b) b = new Block(s, size);
  return *b;
}

std::vector<uint8_t> marks_for(const Block& b, const std::vector<int32_t>& lost) {
  std::vector<uint8_t> marks(b.shape.data + b.shape.parity, 0);
  for (int32_t i : lost) marks[i] = 1;
  return marks;
}

// ---- encode ----

void encode_ours(benchmark::State& state, Shape s, int32_t size, const CORE_GF_KERNELS* family) {
  Block& b = block_for(s, size);
  const CORE_GF_DOT_PRODUCT chosen = b.codec->dotProduct;
  b.codec->dotProduct = family->dotProduct;
  for (auto _ : state) {
    core_rs_encode(b.codec, b.shards.data(), s.data + s.parity, size);
    benchmark::ClobberMemory();
  }
  b.codec->dotProduct = chosen;
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

using IsalEncode = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

void encode_isal(benchmark::State& state, Shape s, int32_t size, IsalEncode encode) {
  Block& b = block_for(s, size);
  std::vector<uint8_t> tables(32 * static_cast<size_t>(s.data) * s.parity);
  ec_init_tables(s.data, s.parity, b.codec->parityRows, tables.data());
  for (auto _ : state) {
    encode(size, s.data, s.parity, tables.data(), b.shards.data(), b.shards.data() + s.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

// ---- data pass ----

struct Pass {
  std::vector<uint8_t> matrix;  // lost x data
  std::vector<uint8_t*> outputs;
  std::vector<const uint8_t*> sources;
};

Pass plan_pass(Block& b, const std::vector<int32_t>& lost) {
  const auto marks = marks_for(b, lost);
  core_rs::RsDecodePlan plan;
  if (core_rs::rs_plan_decode(b.codec, marks.data(), &plan) != 0) std::abort();
  Pass p;
  const int32_t m = plan.missingCount, k = b.shape.data;
  p.matrix.assign(plan.matrix, plan.matrix + static_cast<size_t>(m) * k);
  for (int32_t r = 0; r < m; ++r) p.outputs.push_back(b.shards[plan.missing[r]]);
  for (int32_t s = 0; s < k; ++s) p.sources.push_back(b.shards[plan.sources[s]]);
  return p;
}

void data_pass_ours(benchmark::State& state, Shape s, int32_t size, int32_t lost) {
  Block& b = block_for(s, size);
  const auto which = b.lost_shards(lost);
  Pass p = plan_pass(b, which);
  b.damage(which);
  for (auto _ : state) {
    b.codec->dotProduct(p.outputs.data(), lost, p.sources.data(), s.data, p.matrix.data(), size);
    benchmark::ClobberMemory();
  }
  b.check(which, "data pass (ours)");
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

void data_pass_isal(benchmark::State& state, Shape s, int32_t size, int32_t lost) {
  Block& b = block_for(s, size);
  const auto which = b.lost_shards(lost);
  Pass p = plan_pass(b, which);
  std::vector<uint8_t> tables(32 * static_cast<size_t>(s.data) * lost);
  ec_init_tables(s.data, lost, p.matrix.data(), tables.data());
  std::vector<uint8_t*> sources(p.sources.size());
  for (size_t i = 0; i < sources.size(); ++i) sources[i] = const_cast<uint8_t*>(p.sources[i]);
  b.damage(which);
  for (auto _ : state) {
    ec_encode_data(size, s.data, lost, tables.data(), sources.data(), p.outputs.data());
    benchmark::ClobberMemory();
  }
  b.check(which, "data pass (ISA-L)");
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

// ---- whole reconstruction ----

void reconstruct_ours(benchmark::State& state, Shape s, int32_t size, int32_t lost, bool cached) {
  Block& b = block_for(s, size);
  const auto which = b.lost_shards(lost);
  const auto marks = marks_for(b, which);
  b.damage(which);
  for (auto _ : state) {
    if (!cached) core_rs::rs_decode_cache_clear();
    if (core_rs_reconstruct(b.codec, b.shards.data(), marks.data(), s.data + s.parity, size) != 0) std::abort();
    benchmark::ClobberMemory();
  }
  b.check(which, cached ? "reconstruct (ours, cached)" : "reconstruct (ours)");
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

// ISA-L's own recipe: the k x k matrix of the first k surviving rows of [identity; parity rows],
// inverted whole; the rows of the missing shards make the decoding matrix.
void reconstruct_isal(benchmark::State& state, Shape s, int32_t size, int32_t lost) {
  Block& b = block_for(s, size);
  const int32_t k = s.data, n = s.data + s.parity;
  const auto which = b.lost_shards(lost);
  const auto marks = marks_for(b, which);
  std::vector<uint8_t> encode(static_cast<size_t>(n) * k, 0), survivors(static_cast<size_t>(k) * k),
      inverse(static_cast<size_t>(k) * k), decode(static_cast<size_t>(lost) * k),
      tables(32 * static_cast<size_t>(k) * lost);
  for (int32_t i = 0; i < k; ++i) encode[i * k + i] = 1;
  std::memcpy(encode.data() + static_cast<size_t>(k) * k, b.codec->parityRows, static_cast<size_t>(s.parity) * k);
  std::vector<uint8_t*> sources(k), outputs(lost);
  b.damage(which);
  for (auto _ : state) {
    int32_t found = 0;
    for (int32_t i = 0; i < n && found < k; ++i) {
      if (marks[i]) continue;
      std::memcpy(survivors.data() + static_cast<size_t>(found) * k, encode.data() + static_cast<size_t>(i) * k, k);
      sources[found++] = b.shards[i];
    }
    if (gf_invert_matrix(survivors.data(), inverse.data(), k) != 0) std::abort();
    for (int32_t r = 0; r < lost; ++r) {
      std::memcpy(decode.data() + static_cast<size_t>(r) * k, inverse.data() + static_cast<size_t>(which[r]) * k, k);
      outputs[r] = b.shards[which[r]];
    }
    ec_init_tables(k, lost, decode.data(), tables.data());
    ec_encode_data(size, k, lost, tables.data(), sources.data(), outputs.data());
    benchmark::ClobberMemory();
  }
  b.check(which, "reconstruct (ISA-L)");
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

// ISA-L primitives doing what ours does: invert only the m x m block of the chosen parity rows at
// the missing columns and fold the present data in with one more product.
void reconstruct_isal_small(benchmark::State& state, Shape s, int32_t size, int32_t lost) {
  Block& b = block_for(s, size);
  const int32_t k = s.data, m = lost, known = k - m;
  const auto which = b.lost_shards(lost);
  const auto marks = marks_for(b, which);
  std::vector<uint8_t> a(static_cast<size_t>(m) * m), inverse(static_cast<size_t>(m) * m),
      decode(static_cast<size_t>(m) * k), tables(32 * static_cast<size_t>(k) * m);
  std::vector<uint8_t*> sources(k), outputs(m);
  std::vector<int32_t> present;
  b.damage(which);
  for (auto _ : state) {
    present.clear();
    for (int32_t i = 0; i < k; ++i)
      if (!marks[i]) present.push_back(i);
    const uint8_t* P = b.codec->parityRows;  // parity shards 0 .. m-1 are the chosen ones
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) a[i * m + j] = P[i * k + which[j]];
    if (gf_invert_matrix(a.data(), inverse.data(), m) != 0) std::abort();
    for (int32_t r = 0; r < m; ++r) {
      uint8_t* row = decode.data() + static_cast<size_t>(r) * k;
      std::memcpy(row, inverse.data() + r * m, m);
      for (int32_t t = 0; t < known; ++t) {
        uint8_t acc = 0;
        for (int32_t j = 0; j < m; ++j) acc ^= gf_mul(inverse[r * m + j], P[j * k + present[t]]);
        row[m + t] = acc;
      }
      outputs[r] = b.shards[which[r]];
    }
    for (int32_t j = 0; j < m; ++j) sources[j] = b.shards[k + j];
    for (int32_t t = 0; t < known; ++t) sources[m + t] = b.shards[present[t]];
    ec_init_tables(k, m, decode.data(), tables.data());
    ec_encode_data(size, k, m, tables.data(), sources.data(), outputs.data());
    benchmark::ClobberMemory();
  }
  b.check(which, "reconstruct (ISA-L, small inverse)");
  state.SetBytesProcessed(state.iterations() * int64_t{s.data} * size);
}

// ---- ratios ----

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double ns = r.GetAdjustedRealTime();  // default unit is ns
      auto [it, inserted] = best.emplace(r.benchmark_name(), ns);
      if (!inserted) it->second = std::min(it->second, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const std::string& name) const {
    auto it = best.find(name);
    return it == best.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> best;
};

// Our time over theirs; 0 when either was not run.
double ratio(double ours, double theirs) {
  return ours > 0 && theirs > 0 ? ours / theirs : 0.0;
}

std::string cell(double r) {
  if (r <= 0) return "   -  ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f%c", r, r > 1.0 ? '*' : ' ');
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  CORE_GF_KERNELS chosen{};
  core_gf_init(&chosen);
  int familyCount = 0;
  const core_rs::GfFamily* families = core_rs::gf_families(&familyCount);

  for (int32_t size : all_sizes()) {
    for (const Shape& s : shapes_at(size)) {
      const std::string enc = row_name("encode", s, size);
      benchmark::RegisterBenchmark((enc + "/ours").c_str(), encode_ours, s, size, &chosen);
      benchmark::RegisterBenchmark((enc + "/isal").c_str(), encode_isal, s, size, ec_encode_data);
      if (s.data == kAudioShape.data && s.parity == kAudioShape.parity) {
        // ISA-L's kernels of one instruction set, to set beside our families of the same width.
        if (core_cpu_has_feature("avx2"))
          benchmark::RegisterBenchmark((enc + "/isal:avx2").c_str(), encode_isal, s, size, ec_encode_data_avx2);
        if (core_cpu_has_feature("ssse3"))
          benchmark::RegisterBenchmark((enc + "/isal:sse").c_str(), encode_isal, s, size, ec_encode_data_sse);
        for (int f = 0; f < familyCount; ++f)
          if (families[f].available() && std::strcmp(families[f].kernels->name, chosen.name) != 0)
            benchmark::RegisterBenchmark((enc + "/ours:" + families[f].kernels->name).c_str(), encode_ours, s, size,
                                         families[f].kernels);
      }
      for (int32_t lost : sampled_losses(s)) {
        const std::string row = row_name("data_pass", s, size) + "/lost:" + std::to_string(lost);
        benchmark::RegisterBenchmark((row + "/ours").c_str(), data_pass_ours, s, size, lost);
        benchmark::RegisterBenchmark((row + "/isal").c_str(), data_pass_isal, s, size, lost);
      }
    }
  }
  for (const Shape& s : kVideoShapes)
    for (int32_t lost = 1; lost <= s.parity; ++lost) {
      const std::string row = row_name("reconstruct", s, kReconstructSize) + "/lost:" + std::to_string(lost);
      const int32_t size = kReconstructSize;
      benchmark::RegisterBenchmark((row + "/ours_cached").c_str(), reconstruct_ours, s, size, lost, true);
      benchmark::RegisterBenchmark((row + "/ours_uncached").c_str(), reconstruct_ours, s, size, lost, false);
      benchmark::RegisterBenchmark((row + "/isal").c_str(), reconstruct_isal, s, size, lost);
      benchmark::RegisterBenchmark((row + "/isal_small").c_str(), reconstruct_isal_small, s, size, lost);
    }

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf(
      "\nKernel family: %s. Ratios are our time / ISA-L's time (below 1 is faster); '*' marks one above\n"
      "the target of 1.00 for encode and the data pass.\n\n",
      chosen.name);
  std::printf(" size  shape  | encode  | data pass by lost data shards\n");
  double worst = 0;
  for (int32_t size : all_sizes()) {
    for (const Shape& s : shapes_at(size)) {
      const std::string enc = row_name("encode", s, size);
      const double e = ratio(collector.get(enc + "/ours"), collector.get(enc + "/isal"));
      worst = std::max(worst, e);
      std::printf("%5d  %-6s | %s | ", size, shape_name(s).c_str(), cell(e).c_str());
      for (int32_t lost : sampled_losses(s)) {
        const std::string row = row_name("data_pass", s, size) + "/lost:" + std::to_string(lost);
        const double d = ratio(collector.get(row + "/ours"), collector.get(row + "/isal"));
        worst = std::max(worst, d);
        std::printf(" %2d: %s", lost, cell(d).c_str());
      }
      std::printf("\n");
    }
  }
  std::printf("Largest ratio of encode and data pass: %s\n", cell(worst).c_str());

  std::printf("\nWhole reconstruction at %d bytes (target <= 1.50):\n", kReconstructSize);
  std::printf("shape   lost | ISA-L recipe: uncached  cached | small-inverse ISA-L: uncached  cached\n");
  for (const Shape& s : kVideoShapes)
    for (int32_t lost = 1; lost <= s.parity; ++lost) {
      const std::string row = row_name("reconstruct", s, kReconstructSize) + "/lost:" + std::to_string(lost);
      const double cached = collector.get(row + "/ours_cached"), uncached = collector.get(row + "/ours_uncached");
      const double isal = collector.get(row + "/isal"), small = collector.get(row + "/isal_small");
      std::printf("%-7s %4d |              %s  %s |                     %s  %s\n", shape_name(s).c_str(), lost,
                  cell(ratio(uncached, isal)).c_str(), cell(ratio(cached, isal)).c_str(),
                  cell(ratio(uncached, small)).c_str(), cell(ratio(cached, small)).c_str());
    }

  std::printf("\nEncode of %s by family (our time / ISA-L's own choice; same width: / ISA-L avx2, / ISA-L sse):\n",
              shape_name(kAudioShape).c_str());
  for (int32_t size : all_sizes()) {
    const std::string enc = row_name("encode", kAudioShape, size);
    const double isal = collector.get(enc + "/isal"), avx2 = collector.get(enc + "/isal:avx2"),
                 sse = collector.get(enc + "/isal:sse");
    // The chosen family runs as "ours", the others under their names.
    auto family_time = [&](const std::string& name) {
      return collector.get(enc + (name == chosen.name ? "/ours" : "/ours:" + name));
    };
    std::printf("%5d  %s %s", size, chosen.name, cell(ratio(collector.get(enc + "/ours"), isal)).c_str());
    for (int f = 0; f < familyCount; ++f) {
      const char* name = families[f].kernels->name;
      const double t = std::strcmp(name, chosen.name) == 0 ? 0.0 : family_time(name);
      if (t > 0) std::printf("  %s %s", name, cell(ratio(t, isal)).c_str());
    }
    std::printf("  | shuffle-256/avx2 %s  gfni-256/avx2 %s  shuffle-128/sse %s\n",
                cell(ratio(family_time("shuffle-256"), avx2)).c_str(),
                cell(ratio(family_time("gfni-256"), avx2)).c_str(),
                cell(ratio(family_time("shuffle-128"), sse)).c_str());
  }
  benchmark::Shutdown();
  for (auto& [name, b] : blocks()) delete b;
  return 0;
}
