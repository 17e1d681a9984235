#pragma once
// The start's steps ask the token between their waits.

#include <optional>
#include <string>

#include "base/expected.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"

namespace orvane::stream {

// Abandoned when the token has moved.
base::Expected<void, StartError> check_cancelled(const std::optional<StartToken>& token);

}  // namespace orvane::stream
