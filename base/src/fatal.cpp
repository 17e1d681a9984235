#include "base/fatal.h"

#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace base {
namespace {

iovec piece(std::string_view text) {
  return iovec{const_cast<char*>(text.data()), text.size()};
}

}  // namespace

void fatal(std::string_view what, std::source_location where) noexcept {
  char line_number[16];
  const auto [end, ec] = std::to_chars(line_number, line_number + sizeof line_number, where.line());
  const std::string_view line(line_number, ec == std::errc() ? static_cast<size_t>(end - line_number) : 0);
  const iovec pieces[] = {piece("fatal: "), piece(what), piece(" ("), piece(where.file_name()),
                          piece(":"),       piece(line), piece(")\n")};
  // One gathered write, no allocation: this may run when the allocator or stdio are the very
  // things that failed.
  [[maybe_unused]] auto n = ::writev(STDERR_FILENO, pieces, sizeof pieces / sizeof pieces[0]);
  std::abort();
}

}  // namespace base
