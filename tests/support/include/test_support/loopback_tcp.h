#pragma once
// TCP on 127.0.0.1 for tests: a client end to a listener of the program, and a port the test holds
// for the program to reach.
#include <cstdint>

namespace test_support {

// The connected socket (close-on-exec), or -1 when the port refuses.
int connect_loopback_tcp(std::uint16_t port);

// A free port of 127.0.0.1, bound for as long as the object lives. Until it listens, every
// connection to it is refused; once it listens, connections wait in its backlog and are never
// accepted or answered.
class LoopbackPort {
 public:
  enum class Start { Refusing, Listening };
  explicit LoopbackPort(Start start = Start::Listening);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // A refusing port starts taking connections.
  void listen();
  std::uint16_t port() const { return port_; }
  // True once a connection waits in the backlog within the limit (it is never accepted).
  bool connection_waiting(int limit_ms) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
