// Shared fixtures of the codec tests: random shard sets, a slow reference multiply and ISA-L's encoder.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/reed_solomon.h"
#include "gf_kernels.h"

namespace rs_test {

// Bit-by-bit multiplication in GF(2^8) mod 0x11D: independent of every table of the library.
uint8_t slow_mul(uint8_t a, uint8_t b);

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n);

// One block of shards, each its own allocation so that ASan sees any overrun.
struct ShardSet {
  ShardSet(int32_t total, int32_t size);
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint8_t*> pointers;
  void fill_random(std::mt19937& rng, int32_t from, int32_t to);
};

// Parity of `rows` (parity x data) over the data shards of `set`, computed by ISA-L.
void isal_encode(const uint8_t* rows, int32_t data, int32_t parity, ShardSet& set, int32_t size);

// Room for `capacity` bytes flush against an unreadable page: after them (a slice ending at end()
// faults on the first byte read or written past it) or, with Edge::kStart, before them (a slice
// starting at begin()). Catches what ASan does not see, such as the processor's masked loads.
class GuardedBytes {
 public:
  enum class Edge { kEnd, kStart };
  GuardedBytes(size_t capacity, Edge edge);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* begin() const { return first_; }
  uint8_t* end() const { return first_ + capacity_; }

 private:
  uint8_t* map_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* first_ = nullptr;
  size_t capacity_ = 0;
};

// Every kernel family this processor runs, widest first, the table family last.
std::vector<const CORE_GF_KERNELS*> available_families();

std::string family_name(const CORE_GF_KERNELS* k);

}  // namespace rs_test
