// Codec creation, encoding and reconstruction.
#include <cstring>

#include "core/reed_solomon.h"
#include "gf_tables.h"
#include "rs_decode.h"

namespace {

// Builds a codec in one aligned block and runs encoding and reconstruction as a single dot product
// each. Encoding multiplies the data shards by the parity rows; reconstruction first asks
// rs_plan_decode which shards to read and with what matrix. Planning may write the codec's
// decodeMatrix, so two threads must not reconstruct with the same codec at once.
size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

extern "C" CORE_RS_CODEC* core_rs_create(int32_t dataShards, int32_t parityShards) {
  // Each count is bounded before the sum is formed, so the addition cannot overflow.
  if (dataShards < 1 || dataShards > 255 || parityShards < 1 || parityShards > 255 || dataShards + parityShards > 255)
    return nullptr;
  CORE_GF_KERNELS kernels;
  core_gf_init(&kernels);
  const size_t align = static_cast<size_t>(kernels.width);
  // Every part is rounded up so that the next one starts aligned. With 10 data shards, 4 parity
  // shards and width 32, the rows take 40 bytes rounded to 64 and the decoding matrix 100 rounded
  // to 128.
  const size_t header = round_up(sizeof(CORE_RS_CODEC), align);
  const size_t rows = round_up(static_cast<size_t>(parityShards) * dataShards, align);
  const size_t scratch = round_up(static_cast<size_t>(dataShards) * dataShards, align);
  auto* block = static_cast<uint8_t*>(core_aligned_alloc(1, header + rows + scratch, align));
  if (block == nullptr) return nullptr;
  auto* codec = reinterpret_cast<CORE_RS_CODEC*>(block);
  codec->dataShards = dataShards;
  codec->parityShards = parityShards;
  codec->totalShards = dataShards + parityShards;
  codec->multiplyAdd = kernels.multiplyAdd;
  codec->scale = kernels.scale;
  codec->kernelWidth = kernels.width;
  codec->dotProduct = kernels.dotProduct;
  // Both matrices point into the block, so freeing the codec frees them too and neither may be
  // freed alone.
  codec->parityRows = block + header;
  codec->decodeMatrix = block + header + rows;
  // Cauchy matrix over the labels 0 .. parity-1 (rows) and parity .. parity+data-1 (columns): the
  // label sets are disjoint, so i ^ (parity + j) is never 0 and every square submatrix is invertible.
  for (int32_t i = 0; i < parityShards; ++i)
    for (int32_t j = 0; j < dataShards; ++j)
      codec->parityRows[i * dataShards + j] = core_rs::kGf.inv[i ^ (parityShards + j)];
  return codec;
}

extern "C" void core_rs_release(CORE_RS_CODEC* codec) {
  core_aligned_free(codec);
}

extern "C" int32_t core_rs_encode(const CORE_RS_CODEC* codec, uint8_t** shards, int32_t shardCount, int32_t shardSize) {
  if (codec == nullptr || shards == nullptr || shardSize <= 0 || shardCount < codec->totalShards) return -1;
  // Parity buffers are checked as well, since they are the outputs.
  for (int32_t i = 0; i < codec->totalShards; ++i)
    if (shards[i] == nullptr) return -1;
  codec->dotProduct(shards + codec->dataShards, codec->parityShards, shards, codec->dataShards, codec->parityRows,
                    static_cast<size_t>(shardSize));
  return 0;
}

extern "C" int32_t core_rs_reconstruct(CORE_RS_CODEC* codec, uint8_t** shards, const uint8_t* missing,
                                       int32_t shardCount, int32_t shardSize) {
  if (codec == nullptr || shards == nullptr || missing == nullptr || shardSize <= 0 || shardCount < codec->totalShards)
    return -1;
  core_rs::RsDecodePlan plan;
  if (core_rs::rs_plan_decode(codec, missing, &plan) != 0) return -1;
  const int32_t m = plan.missingCount;
  // Returns before any shard pointer is looked at, so null entries do not matter when no data
  // shard is missing.
  if (m == 0) return 0;
  // Creation limits a codec to 255 shards in total, so these arrays are large enough.
  uint8_t* outputs[255];
  const uint8_t* sources[255];
  // All pointers are gathered and checked before the kernel runs, which is what keeps the buffers
  // unchanged on -1.
  for (int32_t r = 0; r < m; ++r) {
    outputs[r] = shards[plan.missing[r]];
    if (outputs[r] == nullptr) return -1;
  }
  // The order must match the matrix columns: first the m chosen parity shards, then the present
  // data shards. With 4 data shards and shard 1 missing, parity shard 4 being present, the sources
  // are 4, 0, 2, 3.
  for (int32_t s = 0; s < codec->dataShards; ++s) {
    sources[s] = shards[plan.sources[s]];
    if (sources[s] == nullptr) return -1;
  }
  codec->dotProduct(outputs, m, sources, codec->dataShards, plan.matrix, static_cast<size_t>(shardSize));
  return 0;
}
