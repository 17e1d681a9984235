// Sockets and network addresses: polling, UDP and TCP sockets, resolving, address tests.
#include "sockets.h"
#include "connection.h"
#include "platform.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Wraps POSIX sockets for the core: it opens, connects, polls, reads and closes UDP and TCP
// sockets, resolves host names and classifies addresses. Failing system calls pass errno through
// one mapping into this per-thread number, which callers read with core_last_socket_error. Success
// does not reset it, so it means something only right after a reported failure. Name resolution
// builds on the TCP connect, which it uses to probe candidate addresses, and that connect in turn
// waits through pollSockets. The startup and cleanup pair at the end brackets the use of ENet.
thread_local int last_socket_error = 0;
// How often a connect attempt looks whether its connection is being stopped.
constexpr int kConnectStopCheckMs = 100;

}  // namespace

// The numbers of the common socket errors stay those the protocol family reports everywhere.
int core_socket_error_from_errno(int error) {
  // A number without a case passes through unchanged, so callers can meet plain errno values such
  // as EACCES beside the core's own constants.
  switch (error) {
    case EINTR: return CORE_EINTERRUPTED;
    case EWOULDBLOCK: return CORE_EWOULDBLOCK;
    case EINPROGRESS: return CORE_EINPROGRESS;
    case EMSGSIZE: return CORE_EMSGSIZE;
    case ECONNRESET: return CORE_ECONNRESET;
    case ETIMEDOUT: return CORE_ETIMEDOUT;
    case ECONNREFUSED: return CORE_ECONNREFUSED;
    default: return error;
  }
}

namespace {

int map_errno(int error) {
  return core_socket_error_from_errno(error);
}

// Has to run before any other call that may overwrite errno. It only reads errno, so a caller can
// still test the raw value afterwards, as recvUdpSocket does.
void save_errno() {
  last_socket_error = map_errno(errno);
}

bool set_blocking(CORE_SOCKET s, bool blocking) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) {
    return false;
  }
  // Only the O_NONBLOCK bit changes; the flags just read are written back so that other status
  // flags survive.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0;
}

// Writes the port in network order at the place the family dictates. An address of another family
// is left as it is.
void set_port(sockaddr_storage* address, unsigned short port) {
  if (address->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
  } else if (address->ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
  }
}

// The two IPv4 addresses that "ipv4only.arpa." stands for. Finding one of them inside an IPv6
// answer shows where the network's NAT64 puts the IPv4 part.
const uint8_t well_known_170[4] = {192, 0, 0, 170};
const uint8_t well_known_171[4] = {192, 0, 0, 171};
// Prefix lengths in bytes, that is /32, /40, /48, /56, /64 and /96. unique_embedding returns an
// index into this table, not a length.
const int nat64_prefix_bytes[6] = {4, 5, 6, 7, 8, 12};

// Reads the four embedded IPv4 bytes for the prefix length (RFC 6052); byte 8 is skipped.
void embedded_ipv4(const uint8_t address[16], int prefixBytes, uint8_t out[4]) {
  // With a 5-byte prefix the bytes come from 5, 6, 7 and 9; with an 8-byte prefix the skip happens
  // first and they come from 9 to 12. A 12-byte prefix starts past byte 8 and reads 12 to 15.
  int position = prefixBytes;
  for (int i = 0; i < 4; ++i) {
    if (prefixBytes < 12 && position == 8) {
      ++position;
    }
    out[i] = address[position++];
  }
}

// The position index (into nat64_prefix_bytes) that holds exactly the well-known address, or -1.
int unique_embedding(const uint8_t answer[16], const uint8_t wellKnown[4]) {
  int found = -1;
  for (int i = 0; i < 6; ++i) {
    uint8_t embedded[4];
    embedded_ipv4(answer, nat64_prefix_bytes[i], embedded);
    if (std::memcmp(embedded, wellKnown, 4) == 0) {
      // A second match makes the prefix length ambiguous, and guessing could compare the wrong
      // bytes later, so the answer counts as having no position.
      if (found >= 0) {
        return -1;
      }
      found = i;
    }
  }
  return found;
}

}  // namespace

int core_last_socket_error() {
  return last_socket_error;
}

void core_set_last_socket_error(int error) {
  last_socket_error = error;
}

// Returns the length the whole text needs, as vsnprintf does, so a result of `size` or more means
// the text was cut. Any formatting failure becomes -1.
int core_format_text(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int rc = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return rc < 0 ? -1 : rc;
}

// Translates the core's event bits to poll's and back. Returns the number of entries with a
// result, 0 on timeout, or -1 with the error saved. A negative timeout waits without limit.
int pollSockets(CORE_POLLFD* entries, int count, int timeoutMs) {
  std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    entries[i].revents = 0;
    fds[i].fd = entries[i].fd;
    fds[i].events = 0;
    if (entries[i].events & CORE_POLL_READ) fds[i].events |= POLLIN;
    if (entries[i].events & CORE_POLL_WRITE) fds[i].events |= POLLOUT;
    fds[i].revents = 0;
  }
  int rc;
  // A signal does not surface as an error; the wait starts again with the full timeout, so the
  // total can exceed `timeoutMs`.
  do {
    rc = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    save_errno();
    return -1;
  }
  // Every entry's revents was zeroed above, so after a timeout no result of an earlier poll is
  // left behind.
  if (rc == 0) {
    return 0;
  }
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    short r = fds[i].revents;
    int16_t out = 0;
    // A hang-up or an error makes a reader's next receive return; treat it as readable.
    if ((entries[i].events & CORE_POLL_READ) && (r & (POLLIN | POLLHUP | POLLERR))) out |= CORE_POLL_READABLE;
    if ((entries[i].events & CORE_POLL_WRITE) && (r & POLLOUT)) out |= CORE_POLL_WRITABLE;
    // A writer gets errors and hang-ups as an error bit of their own. A refused connect can
    // therefore report writable and error together, and core_connect_tcp_socket must look further
    // than the writable bit.
    if ((entries[i].events & CORE_POLL_WRITE) && (r & (POLLERR | POLLHUP))) out |= CORE_POLL_ERROR;
    if (r & POLLNVAL) out |= CORE_POLL_ERROR;
    entries[i].revents = out;
    if (out != 0) {
      ++ready;
    }
  }
  return ready;
}

// Returns the datagram's length, 0 when nothing came in time, or -1 with the error saved. Without
// `usePoll` the wait is bounded only by the receive timeout set on the socket, so a blocking
// socket without one can wait indefinitely.
int recvUdpSocket(CORE_SOCKET s, char* buffer, int size, bool usePoll) {
  for (;;) {
    if (usePoll) {
      CORE_POLLFD entry{s, CORE_POLL_READ, 0};
      int rc = pollSockets(&entry, 1, 100);
      if (rc <= 0) {
        return rc;
      }
      ssize_t received = recv(s, buffer, static_cast<size_t>(size), 0);
      if (received < 0) {
        save_errno();
        // A connectionless socket reports an earlier datagram's rejection; ignore it.
        if (errno == ECONNRESET || errno == ECONNREFUSED) {
          continue;
        }
        return -1;
      }
      // 0 is an empty datagram or a socket shut down to release this receive: no data either way.
      return static_cast<int>(received);
    }
    ssize_t received = recv(s, buffer, static_cast<size_t>(size), 0);
    if (received >= 0) {
      return static_cast<int>(received);
    }
    save_errno();
    // These mean that the receive timeout ran out or a signal cut the wait short. Returning 0 lets
    // the caller's loop check whether it should go on.
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT) {
      return 0;
    }
    // An ICMP rejection of something sent earlier says nothing about incoming data, so the receive
    // is simply tried again.
    if (errno == ECONNRESET || errno == ECONNREFUSED) {
      continue;
    }
    return -1;
  }
}

// Gives the next smaller size, or -1 when there is none left. Starting at 65536 the sizes are
// 49152, 32768 and 32767: 49152 is not below the limit and loses 16384, while 32768 is and drops
// straight to 32767, which ends the series.
int core_next_receive_buffer_size(int size) {
  if (size <= 32767) {
    return -1;
  }
  return size < 49152 ? 32767 : size - 16384;
}

// Returns a socket the caller must close, or CORE_INVALID_SOCKET with the error saved. A null
// `localAddress`, or one whose family is 0, binds to all interfaces.
CORE_SOCKET core_bind_udp_socket(int family, const sockaddr_storage* localAddress, socklen_t addressLength,
                                 int receiveBufferSize) {
  CORE_SOCKET s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    save_errno();
    core_log("socket() failed: %d\n", core_last_socket_error());
    return CORE_INVALID_SOCKET;
  }
  sockaddr_storage bindAddress{};
  socklen_t bindLength;
  if (localAddress != nullptr && localAddress->ss_family != 0) {
    std::memcpy(&bindAddress, localAddress, addressLength);
    bindLength = addressLength;
    // The given address may carry a port of another socket; port 0 lets the system pick a free one
    // and avoids a clash.
    set_port(&bindAddress, 0);
  } else {
    bindAddress.ss_family = static_cast<sa_family_t>(family);
    bindLength = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&bindAddress), bindLength) < 0) {
    save_errno();
    int error = core_last_socket_error();
    core_log("bind() failed: %d\n", error);
    close(s);
    // The bind error is put back last, so that the caller reads it whatever logging and closing
    // did in between.
    core_set_last_socket_error(error);
    return CORE_INVALID_SOCKET;
  }
  if (receiveBufferSize > 0) {
    int size = receiveBufferSize;
    // Each refusal tries a smaller size. Running out of sizes is only logged, because the socket
    // still works with the system's default buffer.
    while (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0) {
      int next = core_next_receive_buffer_size(size);
      if (next < 0) {
        save_errno();
        core_log("Set rcv buffer size failed: %d\n", core_last_socket_error());
        break;
      }
      size = next;
    }
  }
  return s;
}

// Returns a connected socket in blocking mode that the caller owns, or CORE_INVALID_SOCKET with
// the error saved. `port` replaces whatever port `address` holds.
CORE_SOCKET core_connect_tcp_socket(const sockaddr_storage* address, socklen_t addressLength, unsigned short port,
                                    int timeoutSeconds, const std::atomic<bool>* stopping) {
  CORE_SOCKET s = socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    save_errno();
    core_log("socket() failed: %d\n", core_last_socket_error());
    return CORE_INVALID_SOCKET;
  }
  // Without this, connect itself would block for as long as the system likes, and neither
  // `timeoutSeconds` nor `stopping` could end it.
  set_blocking(s, false);

  // Path MTU discovery is turned off before connecting, so the setting covers the handshake too. A
  // refusal is logged and the attempt goes on.
  int discover = IP_PMTUDISC_DONT;
  if (address->ss_family == AF_INET6) {
    if (setsockopt(s, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover, sizeof(discover)) < 0) {
      save_errno();
      core_log("setsockopt(IPV6_MTU_DISCOVER, IP_PMTUDISC_DONT) failed: %d\n", core_last_socket_error());
    }
  } else {
    if (setsockopt(s, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof(discover)) < 0) {
      save_errno();
      core_log("setsockopt(IP_MTU_DISCOVER, IP_PMTUDISC_DONT) failed: %d\n", core_last_socket_error());
    }
  }

  sockaddr_storage target{};
  std::memcpy(&target, address, addressLength);
  set_port(&target, port);
  // On a non-blocking socket EINPROGRESS is the normal answer: the handshake is running and its
  // outcome is collected below.
  if (connect(s, reinterpret_cast<sockaddr*>(&target), addressLength) < 0 && errno != EINPROGRESS &&
      errno != EWOULDBLOCK) {
    save_errno();
    int error = core_last_socket_error();
    core_log("connect() failed: %d\n", error);
    close(s);
    core_set_last_socket_error(error);
    return CORE_INVALID_SOCKET;
  }

  // The wait is sliced so that a stop ends it at once.
  CORE_POLLFD entry{s, CORE_POLL_WRITE, 0};
  int rc = 0;
  // Three seconds become 3000 ms, waited in up to 30 slices of 100 ms. The flag is read before
  // each slice, so an already set flag ends the attempt before any wait.
  int leftMs = timeoutSeconds * 1000;
  do {
    if (stopping != nullptr && stopping->load()) {
      core_log("Connection attempt interrupted (TCP port %u)\n", port);
      close(s);
      core_set_last_socket_error(CORE_EINTERRUPTED);
      return CORE_INVALID_SOCKET;
    }
    const int sliceMs = leftMs < kConnectStopCheckMs ? leftMs : kConnectStopCheckMs;
    rc = pollSockets(&entry, 1, sliceMs);
    leftMs -= sliceMs;
  } while (rc == 0 && leftMs > 0);
  if (rc < 0) {
    int error = core_last_socket_error();
    core_log("pollSockets() failed: %d\n", error);
    close(s);
    core_set_last_socket_error(error);
    return CORE_INVALID_SOCKET;
  }
  if (rc == 0) {
    core_log("Connection timed out after %d seconds (TCP port %u)\n", timeoutSeconds, port);
    close(s);
    core_set_last_socket_error(CORE_ETIMEDOUT);
    return CORE_INVALID_SOCKET;
  }

  int error = 0;
  socklen_t errorLength = sizeof(error);
  // Becoming writable only says that the handshake is over, not that it succeeded. SO_ERROR holds
  // the outcome as a raw errno value, hence the mapping.
  getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength);
  if (error != 0) {
    error = map_errno(error);
  } else if (entry.revents & CORE_POLL_ERROR) {
    error = core_last_socket_error() != 0 ? core_last_socket_error() : -1;
  }
  // Callers such as core_tcp_send_all rely on blocking calls; on a non-blocking socket a full send
  // buffer would make them fail.
  set_blocking(s, true);
  if (error != 0) {
    core_log("connect() failed: %d\n", error);
    close(s);
    core_set_last_socket_error(error);
    return CORE_INVALID_SOCKET;
  }
  return s;
}

// Finds the local address the system would use to reach `remote`. Returns 0 or the core's error
// number itself, not -1.
int core_get_local_address(const sockaddr_storage* remote, socklen_t remoteLength, unsigned short port,
                           sockaddr_storage* local, socklen_t* localLength) {
  CORE_SOCKET s = socket(remote->ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    save_errno();
    core_log("socket() failed: %d\n", core_last_socket_error());
    return core_last_socket_error();
  }
  sockaddr_storage target{};
  std::memcpy(&target, remote, remoteLength);
  set_port(&target, port);
  // Connecting a UDP socket sends nothing; it makes the system choose a route and with it the
  // source address that getsockname then reads.
  if (connect(s, reinterpret_cast<sockaddr*>(&target), remoteLength) < 0) {
    save_errno();
    int error = core_last_socket_error();
    core_log("UDP connect() failed: %d\n", error);
    close(s);
    return error;
  }
  *localLength = sizeof(sockaddr_storage);
  if (getsockname(s, reinterpret_cast<sockaddr*>(local), localLength) < 0) {
    save_errno();
    int error = core_last_socket_error();
    core_log("getsockname() failed: %d\n", error);
    close(s);
    return error;
  }
  close(s);
  return 0;
}

// Returns `length` once everything is handed to the system, or -1 with the error saved; by then
// part of the data may already have gone out.
int core_tcp_send_all(CORE_SOCKET s, const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    // A message of 1000 bytes goes out as a send of 536 bytes and one of 464.
    int chunk = length - sent < 536 ? length - sent : 536;
    // A short write sends the rest of the chunk next time round: no byte is lost.
    ssize_t rc = send(s, data + sent, static_cast<size_t>(chunk), MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a connection closed by the peer show up here as an error instead of a
    // SIGPIPE, which would end the process by default.
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      save_errno();
      return -1;
    }
    sent += static_cast<int>(rc);
  }
  return length;
}

// Switches off Nagle's algorithm, so small writes leave without waiting for earlier ones to be
// acknowledged. Failure returns the error number, unlike core_socket_set_recv_timeout, which
// returns -1.
int core_enable_no_delay(CORE_SOCKET s) {
  int on = 1;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) < 0) {
    save_errno();
    return core_last_socket_error();
  }
  return 0;
}

int core_socket_set_recv_timeout(CORE_SOCKET s, int milliseconds) {
  // 2500 ms become 2 seconds and 500000 microseconds. A value of 0 means no timeout, so receives
  // would then block until something arrives.
  timeval tv{milliseconds / 1000, static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  int rc = setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (rc < 0) {
    save_errno();
  }
  return rc;
}

// Ends traffic in both directions but keeps the descriptor open, so its number cannot be reused
// under a thread still receiving on it. core_socket_close has to follow.
void core_socket_shutdown(CORE_SOCKET s) {
  shutdown(s, SHUT_RDWR);
}

void core_socket_close(CORE_SOCKET s) {
  if (s != CORE_INVALID_SOCKET) {
    close(s);
  }
}

// Returns 0 with `address` and `length` filled, otherwise a getaddrinfo error or -1. The low 16
// bits of `probePort` are the port to test and bit 0x10000 forces the test; the port inside the
// returned address is not set.
int core_resolve_host(const char* host, int family, int probePort, sockaddr_storage* address, socklen_t* length,
                      const std::atomic<bool>* stopping) {
  addrinfo hints{};
  hints.ai_family = family;
  // Fixing the socket type keeps getaddrinfo from listing each address once per protocol, which
  // would inflate the count below.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* answers = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &answers);
  if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY || rc == EAI_NODATA) {
    // A machine whose only addresses are loopback ones has no "configured" family;
    // it can still reach a host on loopback, so ask again without that filter.
    hints.ai_flags = 0;
    rc = getaddrinfo(host, nullptr, &hints, &answers);
  }
  if (rc != 0) {
    core_log("getaddrinfo(%s) failed: %d\n", host, rc);
    return rc;
  }
  if (answers == nullptr) {
    core_log("getaddrinfo(%s) returned success without addresses\n", host);
    return -1;
  }

  int count = 0;
  for (addrinfo* a = answers; a != nullptr; a = a->ai_next) {
    ++count;
  }

  bool nat64Fallback = false;
  bool privateLiteral = false;
  in_addr literal{};
  // An IPv4 literal whose only answer is IPv6 was translated by the system for a NAT64 network.
  // Such an answer can be given up for plain IPv4 later.
  if (family == AF_UNSPEC && count == 1 && answers->ai_family == AF_INET6 && inet_pton(AF_INET, host, &literal) == 1) {
    nat64Fallback = true;
    privateLiteral = core_is_private_ipv4(literal.s_addr, true);
  }

  unsigned short port = static_cast<unsigned short>(probePort & 0xFFFF);
  addrinfo* chosen = nullptr;
  if (port == 0) {
    // Probing costs up to three seconds per address, so it happens only when forced, when there
    // are several answers to choose from, or when a private IPv4 literal was translated, since a
    // NAT64 gateway may not reach the local network.
    chosen = answers;
  } else if ((probePort & CORE_TCP_PORT_FLAG_ALWAYS_TEST) != 0 || (nat64Fallback && privateLiteral) || count > 1) {
    for (addrinfo* a = answers; a != nullptr; a = a->ai_next) {
      sockaddr_storage candidate{};
      std::memcpy(&candidate, a->ai_addr, a->ai_addrlen);
      CORE_SOCKET s = core_connect_tcp_socket(&candidate, a->ai_addrlen, port, 3, stopping);
      // The connection only proves that the address answers; it is closed at once and the first
      // working address in the resolver's order wins.
      if (s != CORE_INVALID_SOCKET) {
        core_socket_close(s);
        chosen = a;
        break;
      }
    }
  } else {
    chosen = answers;
  }

  if (chosen != nullptr) {
    std::memset(address, 0, sizeof(*address));
    // `chosen` points into the resolver's list, so the address has to be copied before the list is
    // freed.
    std::memcpy(address, chosen->ai_addr, chosen->ai_addrlen);
    *length = chosen->ai_addrlen;
    freeaddrinfo(answers);
    return 0;
  }
  freeaddrinfo(answers);
  if (nat64Fallback) {
    // Asks again for IPv4 alone. The fallback is only set for AF_UNSPEC, so this second call
    // cannot recurse further.
    return core_resolve_host(host, AF_INET, probePort, address, length, stopping);
  }
  core_log("No working addresses found for host: %s\n", host);
  return -1;
}

bool core_is_private_ipv4(uint32_t addressNetworkOrder, bool includeSharedRange) {
  uint32_t a = ntohl(addressNetworkOrder);
  if ((a & 0xFF000000u) == 0x0A000000u) return true;                        // 10.0.0.0/8
  if ((a & 0xFFF00000u) == 0xAC100000u) return true;                        // 172.16.0.0/12
  if ((a & 0xFFFF0000u) == 0xA9FE0000u) return true;                        // 169.254.0.0/16
  if ((a & 0xFFFF0000u) == 0xC0A80000u) return true;                        // 192.168.0.0/16
  if (includeSharedRange && (a & 0xFFC00000u) == 0x64400000u) return true;  // 100.64.0.0/10
  return false;
}

bool core_is_private_address(const sockaddr_storage* address) {
  if (address->ss_family == AF_INET) {
    uint32_t raw = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    // A host on this machine streams as a local one.
    if ((ntohl(raw) & 0xFF000000u) == 0x7F000000u) {
      return true;
    }
    return core_is_private_ipv4(raw, false);
  }
  if (address->ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const uint8_t* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10 link local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10 site local
    return false;
  }
  return false;
}

// Learns the prefix and its length from `answer`, then requires `tested` to agree everywhere but
// in the embedded IPv4 bytes. With the answer 64:ff9b::c000:aa the position is 12, so
// 64:ff9b::808:808 matches on its first 12 bytes.
bool core_nat64_matches(const uint8_t tested[16], const uint8_t answer[16]) {
  int position = unique_embedding(answer, well_known_170);
  if (position < 0) {
    position = unique_embedding(answer, well_known_171);
  }
  if (position < 0) {
    return false;
  }
  int prefix = nat64_prefix_bytes[position];
  if (std::memcmp(tested, answer, static_cast<size_t>(prefix)) != 0) {
    return false;
  }
  if (prefix < 12) {
    // The bytes after the embedded address: 4 address bytes and the skipped byte 8.
    int after = prefix + 5;
    // For a 4-byte prefix this compares bytes 9 to 15. A 12-byte prefix has nothing after the IPv4
    // part and skips the step.
    if (std::memcmp(tested + after, answer + after, static_cast<size_t>(16 - after)) != 0) {
      return false;
    }
  }
  return true;
}

// Makes a name lookup, so it can block for as long as the resolver takes. A failed lookup counts
// as no NAT64.
bool core_is_nat64_address(const sockaddr_storage* address) {
  if (address->ss_family != AF_INET6) {
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* answers = nullptr;
  // The trailing dot marks the name as complete, which keeps the resolver from appending local
  // search domains.
  int rc = getaddrinfo("ipv4only.arpa.", nullptr, &hints, &answers);
  if (rc != 0) {
    core_log("Client is not running in NAT64 environment (%d)\n", rc);
    return false;
  }
  if (answers == nullptr) {
    core_log("getaddrinfo(ipv4only.arpa.) returned success without addresses\n");
    return false;
  }
  const uint8_t* tested = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  bool result = false;
  for (addrinfo* a = answers; a != nullptr && !result; a = a->ai_next) {
    if (a->ai_family != AF_INET6) {
      continue;
    }
    const uint8_t* answer = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr.s6_addr;
    result = core_nat64_matches(tested, answer);
  }
  freeaddrinfo(answers);
  return result;
}

// IPv6 text gets brackets because its colons would otherwise run into a port appended in a URL.
// Any other family is read as IPv4, and the result is that of core_format_text.
int core_addr_to_url_text(const sockaddr_storage* address, char* text, size_t size) {
  char numeric[INET6_ADDRSTRLEN] = "";
  if (address->ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, numeric, sizeof(numeric));
    return core_format_text(text, size, "[%s]", numeric);
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, numeric, sizeof(numeric));
  return core_format_text(text, size, "%s", numeric);
}

// No machine-wide latency switches exist here: the system timer is already fine-grained and
// the wireless drivers offer no streaming mode to request.
void core_enter_low_latency_mode() {}
void core_exit_low_latency_mode() {}

int core_winsock_startup() {
  return 0;
}

void core_winsock_cleanup() {}

// Returns 0 or the first failing step's code. ENet has to be initialised before its other
// functions are used, and core_platform_cleanup undoes that after a successful start.
int core_platform_init() {
  core_fix_clock_origin();
  int rc = core_winsock_startup();
  if (rc != 0) {
    return rc;
  }
  rc = enet_initialize();
  if (rc != 0) {
    return rc;
  }
  core_enter_low_latency_mode();
  return 0;
}

void core_platform_cleanup() {
  core_exit_low_latency_mode();
  core_winsock_cleanup();
  enet_deinitialize();
}
