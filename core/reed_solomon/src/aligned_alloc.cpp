// Zero-filled, optionally aligned blocks for codec memory and shard buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/reed_solomon.h"

extern "C" void* core_aligned_alloc(size_t count, size_t size, size_t alignment) {
  if (count == 0 || size == 0) return nullptr;
  if (alignment < 2) {
    if (size > SIZE_MAX / count) return nullptr;
    return std::calloc(count, size);
  }
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  if (size > SIZE_MAX - (alignment - 1)) return nullptr;
  const size_t unit = (size + alignment - 1) & ~(alignment - 1);
  if (unit > SIZE_MAX / count) return nullptr;
  const size_t bytes = unit * count;
  void* block = nullptr;
  // posix_memalign wants at least the alignment of a pointer; a larger one still satisfies the caller.
  const size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  if (posix_memalign(&block, align, bytes) != 0) return nullptr;
  std::memset(block, 0, bytes);
  return block;
}

extern "C" void core_aligned_free(void* block) {
  std::free(block);
}
