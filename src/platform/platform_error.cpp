/*
 * Builds a platform error from errno and turns errors into text: a system call's number becomes
 * the system's message, other kinds put their fixed text after the subject.
 */
#include "platform/platform_error.h"

#include <cerrno>
#include <cstring>

#include "platform/system_call_error.h"

namespace orvane::platform {

std::string to_string(const PlatformError& error) {
  if (error.kind == PlatformErrorKind::SystemCall) return error.subject + ": " + std::strerror(error.sys_errno);
  if (error.subject.empty()) return std::string(error_text(error.kind));
  return error.subject + " " + std::string(error_text(error.kind));
}

PlatformError system_call_error(std::string what) {
  return PlatformError{PlatformErrorKind::SystemCall, std::move(what), errno};
}

}  // namespace orvane::platform
