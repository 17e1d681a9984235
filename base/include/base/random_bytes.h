#pragma once
// Random bytes from the kernel's source. If the system cannot supply them the process ends (there is
// no fallback to anything guessable, and no endless retry).
#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

void random_bytes(std::span<uint8_t> out);
uint64_t random_u64();

}  // namespace base
