#pragma once
// The platform layer's error: what failed and on what, with the system's error number where a
// system call refused. The fixed texts of the kinds are the list below.

#include <string>

#include "base/error_list.h"
#include "base/expected.h"

namespace orvane::platform {

#define ORVANE_PLATFORM_ERROR_LIST(X)      \
  X(SystemCall, "a system call failed")    \
  X(NotAFolder, "is not a folder")         \
  X(OtherOwner, "belongs to another user") \
  X(SocketPathTooLong, "socket path too long")
BASE_DEFINE_ERROR_LIST(PlatformErrorKind, ORVANE_PLATFORM_ERROR_LIST)

struct PlatformError {
  PlatformErrorKind kind = PlatformErrorKind::SystemCall;
  std::string subject;  // the call with its path ("mkdir /run/user/1000/orvane"), the path, or empty
  int sys_errno = 0;    // for SystemCall
};

// "mkdir /x: No such file or directory", "/x is not a folder", "socket path too long".
std::string to_string(const PlatformError& error);

template <class T>
using PlatformResult = base::Expected<T, PlatformError>;

}  // namespace orvane::platform
