#pragma once
// A checked host and a port as the text of one address.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::stream {

// The host and port as one address text, an IPv6 literal in brackets.
std::string host_port_text(std::string_view host, std::uint16_t port);

}  // namespace orvane::stream
