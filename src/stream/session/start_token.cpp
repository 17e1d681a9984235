/*
 * Turns an optional start token into an Abandoned error between steps or a callback during waits;
 * with no token, neither stops anything.
 */
#include "stream/session/start_token.h"

#include "stream/session/cancelled_check.h"

namespace orvane::stream {

base::Expected<void, StartError> check_cancelled(const std::optional<StartToken>& token) {
  if (moved(token)) return start_failure(StartErrorKind::Abandoned);
  return {};
}

halvex::CancelCheck cancel_check(const std::optional<StartToken>& token) {
  if (!token) return {};
  return [token = *token] { return token.moved(); };
}

}  // namespace orvane::stream
