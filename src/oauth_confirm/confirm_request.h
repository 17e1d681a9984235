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

// 1 to 200 bytes, each an ASCII letter, digit, "_" or "-".
bool is_confirm_token(std::string_view text);

// The first line of what the browser sent (up to its first line feed, trailing carriage returns
// removed; a line that is not UTF-8 counts as empty).
std::string request_line(std::string_view received);

// A "GET /confirm?..." line with a well-formed code and state; none for every other line. Later
// keys replace earlier ones; pieces without "=" are ignored.
std::optional<ConfirmResult> parse_confirm_line(std::string_view line);

// The service's completion page the browser is sent on to: the API base without trailing "/"
// followed by the sign-in "done" path.
std::string redirect_base_for(std::string_view api_base);

// "HTTP/1.1 302 Found" with the Location <redirect base>?state=<state>, and "HTTP/1.1 404 Not Found",
// both with no-store, an empty body and a closed connection.
std::string found_response(std::string_view redirect_base, std::string_view state);
std::string not_found_response();

}  // namespace orvane::oauth_confirm
