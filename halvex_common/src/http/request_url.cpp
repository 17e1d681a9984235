/*
 * Provides the pieces from which build_url() assembles a request URL. The client's and the
 * request's pairs go through one QueryWriter, which remembers whether a separator is due, and are
 * percent-encoded on the way. The authority is not encoded but checked, since build_url() inserts
 * it as it stands.
 */
#include "http/request_url.hpp"

#include <arpa/inet.h>

#include <base/hex.h>

#include <span>

namespace halvex {

void percent_encode_into(std::string& out, std::string_view text) {
  // Unsigned, so that bytes from 0x80 up keep their value: each byte of a UTF-8 character is
  // encoded by itself, and a space becomes "%20", not "+".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += base::to_hex(std::span(&c, 1), base::HexCase::Upper);
    }
  }
}

void append_query_pair(QueryWriter& writer, std::string_view key, std::string_view value) {
  // The caller has already written the "?", so the first pair gets no separator. The key "a b"
  // with the value "c&d" gives "a%20b=c%26d".
  if (!writer.first()) writer.text() += '&';
  writer.mark_written();
  percent_encode_into(writer.text(), key);
  writer.text() += '=';
  percent_encode_into(writer.text(), value);
}

std::string format_hostport(std::string_view host, uint16_t port) {
  std::string out;
  // A colon in the host means an IPv6 literal: "::1" with port 80 gives "[::1]:80". One that
  // already starts with a bracket is left alone.
  if (host.find(':') != std::string_view::npos && !(host.size() >= 2 && host.front() == '[')) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  out += ":" + std::to_string(port);
  return out;
}

base::Expected<void, std::string> check_authority(std::string_view hostport) {
  if (hostport.empty()) return base::unexpected(std::string("empty host"));
  std::string_view host = hostport;
  std::string_view port;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return base::unexpected(std::string("invalid IPv6 address"));
    // inet_pton needs a terminated string, hence the copy of what stands between the brackets.
    std::string literal(host.substr(1, close - 1));
    unsigned char addr[16];
    if (inet_pton(AF_INET6, literal.c_str(), addr) != 1) return base::unexpected(std::string("invalid IPv6 address"));
    std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::unexpected(std::string("invalid port number"));
      port = after.substr(1);
    }
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      // An IPv6 address without brackets ends here: "::1" splits at its first colon and leaves
      // ":1" as the port.
      if (port.find(':') != std::string_view::npos) return base::unexpected(std::string("invalid port number"));
    }
    if (host.empty()) return base::unexpected(std::string("empty host"));
    // Characters such as "/", "?" and "@" are refused, as they would change how the finished URL
    // is split.
    for (unsigned char c : host) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
      if (!ok) return base::unexpected(std::string("invalid domain character"));
    }
  }
  if (port.data() && !port.empty()) {
    // Five digits at most keep v below 100000, so it cannot overflow before the range check.
    if (port.size() > 5) return base::unexpected(std::string("invalid port number"));
    uint32_t v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return base::unexpected(std::string("invalid port number"));
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535) return base::unexpected(std::string("invalid port number"));
  }
  return {};
}

std::string url_without_query(std::string_view url) {
  auto q = url.find('?');
  return std::string(q == std::string_view::npos ? url : url.substr(0, q));
}

}  // namespace halvex
