#pragma once
// Panics: a fatal fault that ends the process with exit code 101 after it has been logged (at
// ERROR, target orvane_desktop_lib::logging, "PANİK <place>: <message>", a line feed and a
// backtrace) and reported on standard error. An exception that escapes to std::terminate is a
// panic too, once logging has started.

#include <source_location>
#include <string>
#include <string_view>

#include "base/process_end.h"

namespace orvane::logging {

inline constexpr int kPanicExitCode = base::kPanicExitCode;

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace orvane::logging
