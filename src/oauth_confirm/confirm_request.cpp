/*
 * Turns what a browser sent into a state and a code, and builds the two answers, as pure text work
 * that keeps nothing between calls. request_line cuts out the first line and parse_confirm_line
 * takes it apart; a line that fails the UTF-8 check becomes empty and so fails the parse too.
 * Whether the state is the expected one is left to the caller.
 */
#include "oauth_confirm/confirm_request.h"

#include "logging/utf8.h"
#include "oauth_confirm/confirm_exchange.h"

namespace orvane::oauth_confirm {

namespace {

constexpr std::string_view kConfirmPrefix = "/confirm?";
constexpr std::string_view kDonePath = "/api/v1/desktop/auth/google/done";

// Spelled-out ranges keep the locale out of it and refuse every byte above 127.
bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The status may bring header lines of its own, as found_response does with Location.
std::string response(std::string_view status) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return out;
}

}  // namespace

bool is_confirm_token(std::string_view text) {
  if (text.empty() || text.size() > kTokenMaxBytes) return false;
  for (char c : text) {
    if (!is_token_byte(c)) return false;
  }
  return true;
}

std::string request_line(std::string_view received) {
  // Without a line feed, find gives npos and substr keeps the whole buffer.
  std::string_view line = received.substr(0, received.find('\n'));
  if (!logging::is_valid_utf8(line)) return {};
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<ConfirmResult> parse_confirm_line(std::string_view line) {
  constexpr std::string_view kMethod = "GET ";
  // substr clamps, so a line shorter than the method compares unequal instead of throwing.
  if (line.substr(0, kMethod.size()) != kMethod) return std::nullopt;
  std::string_view target = line.substr(kMethod.size());
  target = target.substr(0, target.find(' '));
  if (target.substr(0, kConfirmPrefix.size()) != kConfirmPrefix) return std::nullopt;
  std::string_view query = target.substr(kConfirmPrefix.size());

  std::optional<std::string_view> code, state;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "code") code = value;
      if (key == "state") state = value;
    }
    if (amp == std::string_view::npos) break;
    // After a trailing "&" the query is empty, which makes one last piece without "=".
    query.remove_prefix(amp + 1);
  }
  // Only the last value of a key is checked: "code=%&code=b" passes with "b".
  if (!state || !is_confirm_token(*state)) return std::nullopt;
  if (!code || !is_confirm_token(*code)) return std::nullopt;
  return ConfirmResult{std::string(*state), std::string(*code)};
}

std::string redirect_base_for(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return std::string(api_base) + std::string(kDonePath);
}

// The state is written unescaped; the token check in parse_confirm_line keeps line breaks out of
// the header.
std::string found_response(std::string_view redirect_base, std::string_view state) {
  std::string status = "302 Found\r\nLocation: ";
  status += redirect_base;
  status += "?state=";
  status += state;
  return response(status);
}

std::string not_found_response() {
  return response("404 Not Found");
}

}  // namespace orvane::oauth_confirm
