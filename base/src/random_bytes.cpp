#include "base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fatal.h"

namespace base {

void random_bytes(std::span<uint8_t> out) {
  // getrandom blocks only until the pool is first seeded; an interrupted call is retried a bounded
  // number of times, any other failure means the system has no random source to offer.
  int interruptions = 0;
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && ++interruptions < 100) continue;
    fatal(std::string("the system's random source failed: ") + (n < 0 ? std::strerror(errno) : "no bytes"));
  }
}

uint64_t random_u64() {
  uint8_t bytes[8];
  random_bytes(bytes);
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace base
