#include "base/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace base {

void fatal(std::string_view what) {
  std::string line = "fatal: ";
  line.append(what);
  line += '\n';
  // A plain write: this may run when the allocator or stdio are the very things that failed.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace base
