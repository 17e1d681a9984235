#include "stream/session/start_token.h"

#include "stream/session/cancelled_check.h"
#include "stream/session/session_texts.h"

namespace orvane::stream {

base::Expected<void, std::string> check_cancelled(const std::optional<StartToken>& token) {
  if (moved(token)) return base::unexpected(std::string(texts::kAbandoned));
  return {};
}

halvex::CancelCheck cancel_check(const std::optional<StartToken>& token) {
  if (!token) return {};
  return [token = *token] { return token.moved(); };
}

}  // namespace orvane::stream
