/*
 * Makes IPv4 sockets on the loopback address. One is connected to a given port; the other holds a
 * port by staying bound to it. That one refuses connections until listen() runs, from the
 * constructor or later.
 */
#include "test_support/loopback_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

int connect_loopback_tcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LoopbackPort::LoopbackPort(Start start) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The address was bound with port 0, so the kernel chose a free one and getsockname() tells
  // which.
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (start == Start::Listening) listen();
}

LoopbackPort::~LoopbackPort() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackPort::listen() {
  ::listen(fd_, 64);
}

bool LoopbackPort::connection_waiting(int limit_ms) const {
  pollfd p{fd_, POLLIN, 0};
  // Time-out (0) and failure (-1) both answer false.
  return ::poll(&p, 1, limit_ms) == 1;
}

}  // namespace test_support
