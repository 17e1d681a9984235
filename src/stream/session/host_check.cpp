/*
 * The host text is checked by shape alone, without resolving it. The checks run from specific to
 * general, so the user gets the most telling reason, and the IPv6 test sits between the forbidden
 * characters and the name rules. host_port_text repeats that IPv6 test to decide on brackets.
 */
#include "stream/session/host_check.h"

#include <arpa/inet.h>

#include "stream/session/address_text.h"

namespace orvane::stream {

namespace {

bool is_ipv6_literal(std::string_view host) {
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

base::Unexpected<StartError> refuse(std::string_view host, std::string_view why) {
  return start_failure(StartErrorKind::BadHost, "\"" + std::string(host) + "\" (" + std::string(why) + ")");
}

}  // namespace

base::Expected<void, StartError> check_host_text(std::string_view host) {
  if (host.empty()) return refuse(host, "boş");
  // Only the first 32 characters are quoted, which keeps the message short.
  if (host.size() > kMaxHostLength) return refuse(host.substr(0, 32), "253 karakterden uzun");
  // Must precede the loop, where the slash would give the general reason instead.
  if (host.find("://") != std::string_view::npos) return refuse(host, "şema yazılmamalı");
  for (char c : host) {
    if (c == '/' || c == '?' || c == '@' || c == '#') return refuse(host, "yalnız makine adı ya da IP adresi");
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
      return refuse(host, "boşluk içeriyor");
  }
  // A colon is no name character, so "::1" has to be accepted here, while "box:80" falls through
  // and is refused below.
  if (is_ipv6_literal(host)) return {};
  for (char c : host) {
    if (!is_name_character(c)) return refuse(host, "yalnız makine adı ya da IP adresi");
  }
  // Refuses ".box", "-box" and "a..b"; a single dot at the end passes.
  if (host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos)
    return refuse(host, "yalnız makine adı ya da IP adresi");
  return {};
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  // With port 80, "::1" becomes "[::1]:80" and "box" becomes "box:80"; without brackets the port
  // would read as part of the address.
  if (is_ipv6_literal(host)) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace orvane::stream
