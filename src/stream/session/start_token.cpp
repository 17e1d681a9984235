#include "stream/session/start_token.h"

#include "stream/session/session_texts.h"

namespace orvane::stream {

base::Expected<void, std::string> check_cancelled(const std::optional<StartToken>& token) {
  if (moved(token)) return base::unexpected(std::string(texts::kAbandoned));
  return {};
}

}  // namespace orvane::stream
