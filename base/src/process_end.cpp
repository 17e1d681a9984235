/*
 * Both functions pass their code to _exit, which never returns.
 */
#include "base/process_end.h"

#include <unistd.h>

namespace base {

void end_panicked() noexcept {
  ::_exit(kPanicExitCode);
}

void end_at_once(int code) noexcept {
  ::_exit(code);
}

}  // namespace base
