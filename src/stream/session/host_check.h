#pragma once
// The target's host text is checked before it is used anywhere: the page passes it on from the
// service, and a scheme, a path or user information in it would change where requests go.

#include <string>
#include <string_view>

#include "base/expected.h"
#include "stream/session/start_error.h"

namespace orvane::stream {

inline constexpr std::size_t kMaxHostLength = 253;

// A host name (letters, digits, "-", "_" and "." labels) or an IPv4 or IPv6 literal, at most 253
// characters; else a Turkish text that names the refusal.
base::Expected<void, StartError> check_host_text(std::string_view host);

}  // namespace orvane::stream
