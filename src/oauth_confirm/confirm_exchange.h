#pragma once
// What the listener reads from a browser's request and the exact bytes it answers.

#include <optional>
#include <string>
#include <string_view>

#include "oauth_confirm/confirm_request.h"

namespace orvane::oauth_confirm {

// 1 to 200 bytes, each an ASCII letter, digit, "_" or "-".
bool is_confirm_token(std::string_view text);

// The first line of what the browser sent (up to its first line feed, trailing carriage returns
// removed; a line that is not UTF-8 counts as empty).
std::string request_line(std::string_view received);

// A "GET /confirm?..." line with a well-formed code and state; none for every other line. Later
// keys replace earlier ones; pieces without "=" are ignored.
std::optional<ConfirmResult> parse_confirm_line(std::string_view line);

// "HTTP/1.1 302 Found" with the Location <redirect base>?state=<state>, and "HTTP/1.1 404 Not Found",
// both with no-store, an empty body and a closed connection.
std::string found_response(std::string_view redirect_base, std::string_view state);
std::string not_found_response();

}  // namespace orvane::oauth_confirm
