#pragma once
// A failure the program cannot handle (the system refusing random bytes, a broken invariant, a
// contract a caller broke) ends the process here, loudly, rather than continuing with something
// guessable. Nothing unwinds: the message and the place go to standard error and the process aborts.
#include <string_view>

namespace base {

// Writes "fatal: <what> (<file>:<line>)" and a line feed to standard error, then aborts. The place
// is the caller's: the compiler's built-ins stand as default arguments, which every compiler of
// the build has (std::source_location is missing from the fuzz build's clang).
[[noreturn]] void fatal(std::string_view what, const char* file = __builtin_FILE(),
                        unsigned line = __builtin_LINE()) noexcept;

}  // namespace base
