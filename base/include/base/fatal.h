#pragma once
// A failure the program cannot handle (the system refusing random bytes, a broken invariant) ends
// the process here, loudly, rather than continuing with something guessable.
#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view what);

}  // namespace base
