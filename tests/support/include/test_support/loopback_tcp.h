#pragma once
// A test's own client end of a TCP connection to a listener of the program on 127.0.0.1.
#include <cstdint>

namespace test_support {

// The connected socket (close-on-exec), or -1 when the port refuses.
int connect_loopback_tcp(std::uint16_t port);

}  // namespace test_support
