/*
 * Turns a fatal fault into an ERROR event and a standard-error report, then ends the process.
 * There are two ways in, a direct call to panic() and the std::terminate handler, and both go
 * through log_panic. Each sets a per-thread flag first, so a fault raised while the panic is being
 * logged gets one fixed line instead of a second round of logging.
 */
#include "logging/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "base/process_end.h"
#include "logging/log.h"
#include "logging/panic_hook.h"
#include "logging/quiet_write.h"

namespace orvane::logging {
namespace {

thread_local bool t_panicking = false;

void write_stderr(std::string_view text) {
  PipeSignalHeld held;
  write_standard_error(text, held);
}

// "module(mangled+0x1f) [0x...]" → "module(demangled+0x1f) [0x...]".
std::string demangle_frame(const char* frame) {
  // For "app(_Z3foov+0x1f) [0x1]", open is 3 and plus is 11, so the seven characters between them
  // are demangled and the result is "app(foo()+0x1f) [0x1]". A frame without a symbol, such as
  // "app(+0x1f)", has plus right after open and is returned unchanged.
  std::string text(frame);
  const size_t open = text.find('(');
  const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

// The current thread's call stack, one frame a line.
std::string capture_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::string out;
  // The strings live in the same malloc block as the array, so one free releases them all. When
  // that allocation fails the result is null, and each frame prints as "?".
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    out += "  " + std::to_string(i) + ": ";
    out += symbols != nullptr ? demangle_frame(symbols[i]) : "?";
    if (i + 1 < count) out += '\n';
  }
  std::free(symbols);
  return out;
}

// The logged part of a panic: writes the ERROR event (when the filter lets it through), then the
// standard-error report. Does not end the process.
void log_panic(std::string_view place, std::string_view payload) {
  // Asked first so that the stack is not walked for an event the filter would drop; the report
  // below is written either way.
  if (enabled(Level::Error, targets::kLogging)) {
    std::string message = "PANİK ";
    message += place;
    message += ": ";
    message += payload;
    message += '\n';
    message += capture_backtrace();
    error(targets::kLogging, message);
  }
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::string report = "thread '";
  report += name;
  report += "' panicked at ";
  report += place;
  report += ":\n";
  report += payload;
  report += '\n';
  write_stderr(report);
}

[[noreturn]] void terminate_handler() {
  std::string payload = "(metinsiz)";
  // Null when terminate was reached without an exception, for example by destroying a joinable
  // thread; the placeholder text then stays.
  if (auto current = std::current_exception()) {
    try {
      // Rethrowing is how the exception's type is found out. One not derived from std::exception,
      // or with an empty what(), keeps the placeholder.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      if (e.what() != nullptr && e.what()[0] != '\0') payload = e.what();
    } catch (...) {
    }
  }
  if (t_panicking) {
    write_stderr("panik sırasında ikinci panik\n");
    base::end_panicked();
  }
  // Must be set before log_panic, since a fault inside the logging would otherwise come back here
  // and log again without end.
  t_panicking = true;
  log_panic("std::terminate", payload);
  base::end_panicked();
}

}  // namespace

std::string panic_place(const std::source_location& where) {
  std::string_view file = where.file_name();
  // The last "/src/" counts: "/home/src/app/src/logging/log.cpp" becomes "src/logging/log.cpp". A
  // path without it is kept whole.
  const size_t src = file.rfind("/src/");
  if (src != std::string_view::npos) file.remove_prefix(src + 1);
  return std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void panic(std::string_view message, std::source_location where) {
  if (t_panicking) {
    write_stderr("panik sırasında ikinci panik\n");
    base::end_panicked();
  }
  t_panicking = true;
  log_panic(panic_place(where), message);
  base::end_panicked();
}

void install_panic_hook() {
  std::set_terminate(terminate_handler);
}

}  // namespace orvane::logging
