// A UDP socket on a loopback address that plays one of the host's media ports in the core's
// stream tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

// It learns the client's address from the first datagram it receives (a ping) and sends there.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t length = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~LoopbackPeer() { close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

  // Waits for one datagram (a ping) and remembers its sender as the client.
  std::vector<uint8_t> receive(int timeoutMs = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      uint8_t buffer[2048];
      socklen_t length = sizeof(client_);
      ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client_), &length);
      if (n >= 0) return std::vector<uint8_t>(buffer, buffer + n);
    }
    return {};
  }
  void send_to_client(const std::vector<uint8_t>& datagram) {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client_), sizeof(client_));
  }
  void set_client(const sockaddr_in& client) { client_ = client; }
  const sockaddr_in& client() const { return client_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  sockaddr_in client_{};
};
