/*
 * Writes the text to stderr, flushes it because abort may not, then aborts.
 */
#include "stream/bindings/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace halvex::stream {

void fatal(std::string_view text) noexcept {
  std::fprintf(stderr, "halvex: fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace halvex::stream
