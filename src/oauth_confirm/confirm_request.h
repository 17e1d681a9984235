#pragma once
// What the sign-in confirmation listener accepts from a browser and the exact bytes it answers.
// Pure text work, so every request shape can be checked without a socket.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::oauth_confirm {

// The most a request may grow to before its line is judged: reading stops once this much is held.
inline constexpr std::size_t kRequestLimit = 4096;
inline constexpr std::size_t kReadPiece = 1024;
inline constexpr std::size_t kTokenMaxBytes = 200;

// One confirmation as the browser brought it, exactly as it stood in the query (no percent-decoding).
struct ConfirmResult {
  std::string state;
  std::string code;
  bool operator==(const ConfirmResult&) const = default;
};

// The service's completion page the browser is sent on to: the API base without trailing "/"
// followed by the sign-in "done" path.
std::string redirect_base_for(std::string_view api_base);

}  // namespace orvane::oauth_confirm
