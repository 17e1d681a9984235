#pragma once
// A failure the program cannot handle (the system refusing random bytes, a broken invariant, a
// contract a caller broke) ends the process here, loudly, rather than continuing with something
// guessable. Nothing unwinds: the message and the place go to standard error and the process aborts.
#include <source_location>
#include <string_view>

namespace base {

// Writes "fatal: <what> (<file>:<line>)" and a line feed to standard error, then aborts.
[[noreturn]] void fatal(std::string_view what, std::source_location where = std::source_location::current()) noexcept;

}  // namespace base
