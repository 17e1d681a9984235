// Encode and reconstruction speed of the codec against Intel ISA-L on the same matrices, shapes and
// 1,408-byte shards, printed as time ratios at the end of the run.
//
// Rows: data+parity of 4+2, 10+2, 32+8 and 64+16, and for each 1..parity lost data shards (all
// parity shards present). Per row:
//   data_pass    the multiplication by the decoding matrix alone, ours vs ec_encode_data with the
//                same matrix's tables;
//   reconstruct  everything from the loss marks to the rebuilt shards: ours with a warm and with an
//                emptied decode-matrix cache; ISA-L as its own recipe does it (invert the k x k
//                matrix of surviving rows, ec_init_tables, ec_encode_data) and, stricter, with the
//                same small m x m inversion that ours does, built from ISA-L's primitives.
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

#include "core/reed_solomon.h"
#include "gf_kernels.h"
#include "rs_decode.h"

namespace {

constexpr int32_t kShardSize = 1408;

struct Shape {
    int32_t data, parity;
};
const Shape kShapes[] = {{4, 2}, {10, 2}, {32, 8}, {64, 16}};

std::string shape_name(const Shape& s) { return std::to_string(s.data) + "+" + std::to_string(s.parity); }

// One block of aligned shards with valid parity and a copy to check rebuilt shards against.
struct Block {
    explicit Block(const Shape& s) : shape(s), codec(core_rs_create(s.data, s.parity)) {
        std::mt19937 rng(static_cast<unsigned>(s.data * 1000 + s.parity));
        const int32_t n = s.data + s.parity;
        for (int32_t i = 0; i < n; ++i) {
            auto* p = static_cast<uint8_t*>(core_aligned_alloc(1, kShardSize, 64));
            for (int32_t j = 0; j < kShardSize; ++j) p[j] = static_cast<uint8_t>(rng());
            shards.push_back(p);
        }
        core_rs_encode(codec, shards.data(), n, kShardSize);
        for (uint8_t* p : shards) original.emplace_back(p, p + kShardSize);
    }
    ~Block() {
        for (uint8_t* p : shards) core_aligned_free(p);
        core_rs_release(codec);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Lost data shards spread over the block: 0, data/lost, 2*data/lost, ...
    std::vector<int32_t> lost_shards(int32_t lost) const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < lost; ++i) out.push_back(i * shape.data / lost);
        return out;
    }
    void check(const std::vector<int32_t>& lost, const char* what) const {
        for (int32_t i : lost)
            if (std::memcmp(shards[i], original[i].data(), kShardSize) != 0) {
                std::fprintf(stderr, "%s %s: shard %d not rebuilt\n", what, shape_name(shape).c_str(), i);
                std::exit(1);
            }
    }
    void damage(const std::vector<int32_t>& lost) {
        for (int32_t i : lost) std::memset(shards[i], 0xEE, kShardSize);
    }

    Shape shape;
    CORE_RS_CODEC* codec;
    std::vector<uint8_t*> shards;
    std::vector<std::vector<uint8_t>> original;
};

std::map<std::string, Block*>& blocks() {
    static std::map<std::string, Block*> b;
    return b;
}

Block& block_for(const Shape& s) {
    Block*& b = blocks()[shape_name(s)];
    if (!b) b = new Block(s);
    return *b;
}

std::vector<uint8_t> marks_for(const Block& b, const std::vector<int32_t>& lost) {
    std::vector<uint8_t> marks(b.shape.data + b.shape.parity, 0);
    for (int32_t i : lost) marks[i] = 1;
    return marks;
}

// ---- encode ----

void encode_ours(benchmark::State& state, Shape s, const CORE_GF_KERNELS* family) {
    Block& b = block_for(s);
    const CORE_GF_DOT_PRODUCT chosen = b.codec->dotProduct;
    b.codec->dotProduct = family->dotProduct;
    for (auto _ : state) {
        core_rs_encode(b.codec, b.shards.data(), s.data + s.parity, kShardSize);
        benchmark::ClobberMemory();
    }
    b.codec->dotProduct = chosen;
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
}

using IsalEncode = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

void encode_isal(benchmark::State& state, Shape s, IsalEncode encode) {
    Block& b = block_for(s);
    std::vector<uint8_t> tables(32 * static_cast<size_t>(s.data) * s.parity);
    ec_init_tables(s.data, s.parity, b.codec->parityRows, tables.data());
    for (auto _ : state) {
        encode(kShardSize, s.data, s.parity, tables.data(), b.shards.data(), b.shards.data() + s.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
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

void data_pass_ours(benchmark::State& state, Shape s, int32_t lost) {
    Block& b = block_for(s);
    const auto which = b.lost_shards(lost);
    Pass p = plan_pass(b, which);
    b.damage(which);
    for (auto _ : state) {
        b.codec->dotProduct(p.outputs.data(), lost, p.sources.data(), s.data, p.matrix.data(), kShardSize);
        benchmark::ClobberMemory();
    }
    b.check(which, "data pass (ours)");
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
}

void data_pass_isal(benchmark::State& state, Shape s, int32_t lost) {
    Block& b = block_for(s);
    const auto which = b.lost_shards(lost);
    Pass p = plan_pass(b, which);
    std::vector<uint8_t> tables(32 * static_cast<size_t>(s.data) * lost);
    ec_init_tables(s.data, lost, p.matrix.data(), tables.data());
    std::vector<uint8_t*> sources(p.sources.size());
    for (size_t i = 0; i < sources.size(); ++i) sources[i] = const_cast<uint8_t*>(p.sources[i]);
    b.damage(which);
    for (auto _ : state) {
        ec_encode_data(kShardSize, s.data, lost, tables.data(), sources.data(), p.outputs.data());
        benchmark::ClobberMemory();
    }
    b.check(which, "data pass (ISA-L)");
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
}

// ---- whole reconstruction ----

void reconstruct_ours(benchmark::State& state, Shape s, int32_t lost, bool cached) {
    Block& b = block_for(s);
    const auto which = b.lost_shards(lost);
    const auto marks = marks_for(b, which);
    b.damage(which);
    for (auto _ : state) {
        if (!cached) core_rs::rs_decode_cache_clear();
        if (core_rs_reconstruct(b.codec, b.shards.data(), marks.data(), s.data + s.parity, kShardSize) != 0)
            std::abort();
        benchmark::ClobberMemory();
    }
    b.check(which, cached ? "reconstruct (ours, cached)" : "reconstruct (ours)");
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
}

// ISA-L's own recipe: the k x k matrix of the first k surviving rows of [identity; parity rows],
// inverted whole; the rows of the missing shards make the decoding matrix.
void reconstruct_isal(benchmark::State& state, Shape s, int32_t lost) {
    Block& b = block_for(s);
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
            std::memcpy(survivors.data() + static_cast<size_t>(found) * k, encode.data() + static_cast<size_t>(i) * k,
                        k);
            sources[found++] = b.shards[i];
        }
        if (gf_invert_matrix(survivors.data(), inverse.data(), k) != 0) std::abort();
        for (int32_t r = 0; r < lost; ++r) {
            std::memcpy(decode.data() + static_cast<size_t>(r) * k, inverse.data() + static_cast<size_t>(which[r]) * k,
                        k);
            outputs[r] = b.shards[which[r]];
        }
        ec_init_tables(k, lost, decode.data(), tables.data());
        ec_encode_data(kShardSize, k, lost, tables.data(), sources.data(), outputs.data());
        benchmark::ClobberMemory();
    }
    b.check(which, "reconstruct (ISA-L)");
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
}

// ISA-L primitives doing what ours does: invert only the m x m block of the chosen parity rows at
// the missing columns and fold the present data in with one more product.
void reconstruct_isal_small(benchmark::State& state, Shape s, int32_t lost) {
    Block& b = block_for(s);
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
        ec_encode_data(kShardSize, k, m, tables.data(), sources.data(), outputs.data());
        benchmark::ClobberMemory();
    }
    b.check(which, "reconstruct (ISA-L, small inverse)");
    state.SetBytesProcessed(state.iterations() * int64_t{s.data} * kShardSize);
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

std::string cell(double ours, double theirs) {
    if (ours <= 0 || theirs <= 0) return "   -  ";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6.2f", ours / theirs);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    CORE_GF_KERNELS chosen{};
    core_gf_init(&chosen);
    int familyCount = 0;
    const core_rs::GfFamily* families = core_rs::gf_families(&familyCount);

    for (const Shape& s : kShapes) {
        const std::string sn = shape_name(s);
        benchmark::RegisterBenchmark(("encode/" + sn + "/ours").c_str(), encode_ours, s, &chosen);
        benchmark::RegisterBenchmark(("encode/" + sn + "/isal").c_str(), encode_isal, s, ec_encode_data);
        // ISA-L's kernels of one instruction set, to set beside our families of the same width.
        if (core_cpu_has_feature("avx2"))
            benchmark::RegisterBenchmark(("encode/" + sn + "/isal:avx2").c_str(), encode_isal, s, ec_encode_data_avx2);
        if (core_cpu_has_feature("ssse3"))
            benchmark::RegisterBenchmark(("encode/" + sn + "/isal:sse").c_str(), encode_isal, s, ec_encode_data_sse);
        for (int f = 0; f < familyCount; ++f)
            if (families[f].available() && std::strcmp(families[f].kernels->name, chosen.name) != 0)
                benchmark::RegisterBenchmark(("encode/" + sn + "/ours:" + families[f].kernels->name).c_str(),
                                             encode_ours, s, families[f].kernels);
        for (int32_t lost = 1; lost <= s.parity; ++lost) {
            const std::string row = sn + "/lost:" + std::to_string(lost);
            benchmark::RegisterBenchmark(("data_pass/" + row + "/ours").c_str(), data_pass_ours, s, lost);
            benchmark::RegisterBenchmark(("data_pass/" + row + "/isal").c_str(), data_pass_isal, s, lost);
            benchmark::RegisterBenchmark(("reconstruct/" + row + "/ours_cached").c_str(), reconstruct_ours, s, lost,
                                         true);
            benchmark::RegisterBenchmark(("reconstruct/" + row + "/ours_uncached").c_str(), reconstruct_ours, s, lost,
                                         false);
            benchmark::RegisterBenchmark(("reconstruct/" + row + "/isal").c_str(), reconstruct_isal, s, lost);
            benchmark::RegisterBenchmark(("reconstruct/" + row + "/isal_small").c_str(), reconstruct_isal_small, s,
                                         lost);
        }
    }

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nKernel family: %s; shards of %d bytes. Ratios are our time / ISA-L's time (below 1 is faster).\n",
                chosen.name, kShardSize);
    std::printf("Targets: encode and data pass <= 1.00; whole reconstruction <= 1.50.\n\n");
    std::printf(
        "shape   lost | encode | data pass | reconstruct: uncached  cached | vs small-inverse ISA-L: uncached  "
        "cached\n");
    for (const Shape& s : kShapes) {
        const std::string sn = shape_name(s);
        const double encOurs = collector.get("encode/" + sn + "/ours"),
                     encIsal = collector.get("encode/" + sn + "/isal");
        for (int32_t lost = 1; lost <= s.parity; ++lost) {
            const std::string row = sn + "/lost:" + std::to_string(lost);
            const double dOurs = collector.get("data_pass/" + row + "/ours");
            const double dIsal = collector.get("data_pass/" + row + "/isal");
            const double rCached = collector.get("reconstruct/" + row + "/ours_cached");
            const double rUncached = collector.get("reconstruct/" + row + "/ours_uncached");
            const double rIsal = collector.get("reconstruct/" + row + "/isal");
            const double rSmall = collector.get("reconstruct/" + row + "/isal_small");
            std::printf("%-7s %4d | %s |    %s |              %s  %s |                         %s  %s\n", sn.c_str(),
                        lost, lost == 1 ? cell(encOurs, encIsal).c_str() : "      ", cell(dOurs, dIsal).c_str(),
                        cell(rUncached, rIsal).c_str(), cell(rCached, rIsal).c_str(), cell(rUncached, rSmall).c_str(),
                        cell(rCached, rSmall).c_str());
        }
    }
    std::printf("\nEncode by family (our time / the time of ISA-L's own choice, and of its AVX2 and SSE kernels):\n");
    for (const Shape& s : kShapes) {
        const std::string sn = shape_name(s);
        const double encIsal = collector.get("encode/" + sn + "/isal");
        std::printf("  %-6s %s %s", sn.c_str(), chosen.name,
                    cell(collector.get("encode/" + sn + "/ours"), encIsal).c_str());
        for (int f = 0; f < familyCount; ++f) {
            const char* name = families[f].kernels->name;
            const double t = collector.get("encode/" + sn + "/ours:" + name);
            if (t > 0) std::printf("  %s %s", name, cell(t, encIsal).c_str());
        }
        const double avx2 = collector.get("encode/" + sn + "/isal:avx2"),
                     sse = collector.get("encode/" + sn + "/isal:sse");
        std::printf(
            "\n         same width: shuffle-256 / ISA-L avx2 %s, gfni-256 / ISA-L avx2 %s,"
            " shuffle-128 / ISA-L sse %s\n",
            cell(collector.get("encode/" + sn + "/ours:shuffle-256"), avx2).c_str(),
            cell(collector.get("encode/" + sn + "/ours:gfni-256"), avx2).c_str(),
            cell(collector.get("encode/" + sn + "/ours:shuffle-128"), sse).c_str());
    }
    benchmark::Shutdown();
    for (auto& [name, b] : blocks()) delete b;
    return 0;
}
