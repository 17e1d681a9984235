#pragma once
// The platform's sources turn a failed system call into its error.

#include <string>

#include "platform/platform_error.h"

namespace orvane::platform {

// A failed system call, with errno as it is now.
PlatformError system_call_error(std::string what);

}  // namespace orvane::platform
