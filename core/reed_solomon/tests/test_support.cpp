/*
 * Supplies the codec tests with random shards, reference results and guarded memory. Data comes
 * from the caller's generator, so a fixed seed repeats it, and ISA-L then writes parity behind the
 * data shards of the same set.
 */
#include "test_support.h"

#include <isa-l/erasure_code.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace rs_test {

uint8_t slow_mul(uint8_t a, uint8_t b) {
  unsigned x = a, y = b, r = 0;
  while (y) {
    if (y & 1) r ^= x;
    y >>= 1;
    x <<= 1;
    // Folds the ninth bit back in, so x stays a byte: 0x80 times 2 shifts to 0x100 and becomes
    // 0x1D.
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The pointers aim into this object's own buffers; a copied set keeps the source's addresses until
// they are set again.
ShardSet::ShardSet(int32_t total, int32_t size) : bytes(total, std::vector<uint8_t>(size)), pointers(total) {
  for (int32_t i = 0; i < total; ++i) pointers[i] = bytes[i].data();
}

void ShardSet::fill_random(std::mt19937& rng, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i)
    for (auto& b : bytes[i]) b = static_cast<uint8_t>(rng());
}

void isal_encode(const uint8_t* rows, int32_t data, int32_t parity, ShardSet& set, int32_t size) {
  // ISA-L takes the matrix through a non-const pointer, hence the copy; each coefficient expands
  // to 32 table bytes.
  std::vector<uint8_t> matrix(rows, rows + static_cast<size_t>(data) * parity);
  std::vector<uint8_t> tables(32 * static_cast<size_t>(data) * parity);
  ec_init_tables(data, parity, matrix.data(), tables.data());
  ec_encode_data(size, data, parity, tables.data(), set.pointers.data(), set.pointers.data() + data);
}

GuardedBytes::GuardedBytes(size_t capacity, Edge edge) : capacity_(capacity) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Protection works on whole pages, so 5000 bytes with 4096-byte pages round up to 8192.
  const size_t inner = (capacity + page - 1) / page * page;
  mapped_ = inner + 2 * page;
  void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) std::abort();
  map_ = static_cast<uint8_t*>(map);
  if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + inner, page, PROT_NONE) != 0) std::abort();
  // With kEnd the rounding slack, 3192 bytes in that example, lies before first_, where an
  // underrun does not fault.
  first_ = edge == Edge::kStart ? map_ + page : map_ + page + inner - capacity;
}

GuardedBytes::~GuardedBytes() {
  munmap(map_, mapped_);
}

std::vector<const CORE_GF_KERNELS*> available_families() {
  int count = 0;
  const core_rs::GfFamily* families = core_rs::gf_families(&count);
  std::vector<const CORE_GF_KERNELS*> out;
  for (int i = 0; i < count; ++i)
    if (families[i].available()) out.push_back(families[i].kernels);
  return out;
}

std::string family_name(const CORE_GF_KERNELS* k) {
  return k->name;
}

}  // namespace rs_test
