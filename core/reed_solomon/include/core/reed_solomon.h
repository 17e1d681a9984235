// Reed-Solomon erasure codec over GF(2^8) for the media paths of the streaming core.
//
// A systematic code on a Cauchy matrix: shards 0 .. data-1 carry data, shards data .. total-1 carry
// parity, and any set of at least `data` received shards rebuilds the missing data shards. The
// byte-level work runs in one family of GF(2^8) kernels chosen from the processor's features.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// destination[i] ^= c * source[i]
typedef void (*CORE_GF_MULTIPLY_ADD)(uint8_t* destination, const uint8_t* source, uint8_t c, size_t length);
// buffer[i] = c * buffer[i]
typedef void (*CORE_GF_SCALE)(uint8_t* buffer, uint8_t c, size_t length);
// outputs[r][i] = sum over s of coefficients[r * sourceCount + s] * sources[s][i]: one pass over the
// sources for many outputs, which is what encoding and the data pass of reconstruction are made of.
// The outputs must not overlap the sources.
typedef void (*CORE_GF_DOT_PRODUCT)(uint8_t* const* outputs, int32_t outputCount, const uint8_t* const* sources,
                                    int32_t sourceCount, const uint8_t* coefficients, size_t length);

// One kernel family: every member computes the same bytes, only faster or slower.
typedef struct CORE_GF_KERNELS {
  CORE_GF_MULTIPLY_ADD multiplyAdd;
  CORE_GF_SCALE scale;
  CORE_GF_DOT_PRODUCT dotProduct;
  int32_t width;     // bytes handled per step; also the alignment of codec memory
  const char* name;  // "gfni-512", "shuffle-512", "gfni-256", "shuffle-256", "gfni-128", "shuffle-128", "table"
} CORE_GF_KERNELS;

// One allocation aligned to the kernel width; the two matrices live inside it.
typedef struct CORE_RS_CODEC {
  int32_t dataShards;
  int32_t parityShards;
  int32_t totalShards;
  CORE_GF_MULTIPLY_ADD multiplyAdd;
  CORE_GF_SCALE scale;
  int32_t kernelWidth;
  CORE_GF_DOT_PRODUCT dotProduct;
  // parityShards x dataShards coefficients, row-major: row i makes parity shard i. Filled with the
  // Cauchy matrix by core_rs_create; a caller may overwrite it (fixed rows of a host's stream).
  uint8_t* parityRows;
  // Room for dataShards x dataShards coefficients of the decoding matrix.
  uint8_t* decodeMatrix;
} CORE_RS_CODEC;

// Null unless 1 <= data, 1 <= parity and data + parity <= 255, or when memory runs out.
CORE_RS_CODEC* core_rs_create(int32_t dataShards, int32_t parityShards);
// Null is allowed.
void core_rs_release(CORE_RS_CODEC* codec);

// Rebuilds the missing data shards in place, in the buffers the caller supplied for them. `missing[i]`
// non-zero marks shard i missing; missing parity shards are left as they are. `shardCount` must be at
// least totalShards. Returns 0 when every data shard is present afterwards (also when none was
// missing), -1 on a bad call or when the present shards cannot determine the missing ones; on -1 no
// buffer has been changed.
int32_t core_rs_reconstruct(CORE_RS_CODEC* codec, uint8_t** shards, const uint8_t* missing, int32_t shardCount,
                            int32_t shardSize);

// Computes every parity shard from the data shards with the codec's parity rows (what a host does;
// stand-in hosts and tests need it). Returns 0, or -1 on a bad call.
int32_t core_rs_encode(const CORE_RS_CODEC* codec, uint8_t** shards, int32_t shardCount, int32_t shardSize);

// Fills the process-wide product table on first use, selects the kernel family and returns its width;
// 0 when the processor has none of the SIMD features (the 8-byte table family is then in `kernels`).
int32_t core_gf_init(CORE_GF_KERNELS* kernels);

// Processor feature test: "ssse3", "avx2", "avx512f", "avx512bw" and "gfni"; any other name is false.
bool core_cpu_has_feature(const char* name);

// Zero-filled block, or null when count or size is 0 or memory runs out. With an alignment below 2 an
// ordinary allocation of count x size bytes; otherwise size is rounded up to a multiple of the
// alignment (which must be a power of two) and count such units are allocated with that alignment.
void* core_aligned_alloc(size_t count, size_t size, size_t alignment);
// Null is allowed.
void core_aligned_free(void* block);

#ifdef __cplusplus
}
#endif
