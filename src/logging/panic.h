#pragma once
// Panics: a fatal fault that ends the process with exit code 101 after it has been logged (at
// ERROR, target orvane_desktop_lib::logging, "PANİK <place>: <message>", a line feed and a
// backtrace) and reported on standard error. An exception that escapes to std::terminate is a
// panic too, once install_panic_hook has run.

#include <source_location>
#include <string>
#include <string_view>

namespace orvane::logging {

inline constexpr int kPanicExitCode = 101;

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Makes std::terminate a panic whose message is the escaping exception's text ("(metinsiz)"
// when it carries none).
void install_panic_hook();

// The logged part of a panic: writes the ERROR event (when the filter lets it through), then the
// standard-error report. Does not end the process.
void log_panic(std::string_view place, std::string_view payload);

// "file:line:column" with the file relative to the source tree.
std::string panic_place(const std::source_location& where);

// The current thread's call stack, one frame a line.
std::string capture_backtrace();

}  // namespace orvane::logging
