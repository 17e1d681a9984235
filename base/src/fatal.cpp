#include "base/fatal.h"

#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iterator>

namespace base {
namespace {

iovec piece(std::string_view text) {
  return iovec{const_cast<char*>(text.data()), text.size()};
}

}  // namespace

void fatal(std::string_view what, const char* file, unsigned line) noexcept {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line);
  const std::string_view line_text(digits, ec == std::errc() ? static_cast<size_t>(end - digits) : 0);
  // The build names sources from its own folder ("../../src/..."): the place reads from the tree.
  std::string_view place = file;
  while (place.starts_with("../")) place.remove_prefix(3);
  const iovec pieces[] = {piece("fatal: "), piece(what),      piece(" ("), piece(place),
                          piece(":"),       piece(line_text), piece(")\n")};
  // One gathered write, no allocation: this may run when the allocator or stdio are the very
  // things that failed.
  [[maybe_unused]] auto n = ::writev(STDERR_FILENO, pieces, static_cast<int>(std::size(pieces)));
  std::abort();
}

}  // namespace base
