// Media sockets of the audio and video streams: host-only receive, pings, termination.
#include "media_socket.h"
#include "platform.h"
#include "sockets.h"
#include "video_packet.h"

#include <base/byte_order.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// Returns the port in host byte order. Every family other than IPv6 is read with the IPv4 layout,
// so the caller has to sort out unknown families itself.
uint16_t port_of(const sockaddr_storage* address) {
  if (address->ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace

// Family, port and address must all match. The expected port is a parameter; the one stored in the
// host's address is not consulted. An IPv4 host that shows up as an IPv4-mapped IPv6 source has
// another family and does not match.
bool core_datagram_from_host(const sockaddr_storage* source, const sockaddr_storage* host, uint16_t port) {
  if (source->ss_family != host->ss_family) {
    return false;
  }
  if (port_of(source) != port) {
    return false;
  }
  if (source->ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(source)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(host)->sin_addr.s_addr;
  }
  if (source->ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(source)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(host)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// Returns the datagram's length, 0 when there is nothing for the caller yet, or -1 on a socket
// error. With polling on, a poll result of zero or less is passed through.
int core_receive_host_datagram(CORE_SOCKET s, uint8_t* buffer, int size, bool usePoll, int timeoutMs,
                               const sockaddr_storage* host, uint16_t hostPort) {
  // Strangers' datagrams must not keep the caller from its interruption checks: a timeout's
  // worth after the first of them the receive reports "nothing". The clock is read only once a
  // stranger's datagram came, so a datagram of the host costs no clock read here.
  bool strangerSeen = false;
  uint64_t firstStrangerMs = 0;
  for (;;) {
    if (usePoll) {
      CORE_POLLFD entry{s, CORE_POLL_READ, 0};
      int rc = pollSockets(&entry, 1, timeoutMs);
      if (rc <= 0) {
        return rc;
      }
    }
    sockaddr_storage source{};
    // recvfrom overwrites this length, so it is set afresh on each pass.
    socklen_t sourceLength = sizeof(source);
    ssize_t received =
        recvfrom(s, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0) {
      int error = errno;
      // On a UDP socket these errors report that an earlier send was rejected. They say nothing
      // about incoming data, so the receive is tried again.
      if (error == ECONNRESET || error == ECONNREFUSED) {
        continue;
      }
      if (error == EWOULDBLOCK || error == EAGAIN || error == EINTR || error == ETIMEDOUT) {
        return 0;
      }
      core_set_last_socket_error(core_socket_error_from_errno(error));
      return -1;
    }
    // An empty datagram from the host is treated like a stranger's, because a return of 0 already
    // means "nothing".
    if (received > 0 && core_datagram_from_host(&source, host, hostPort)) {
      return static_cast<int>(received);
    }
    const uint64_t nowMs = core_time_ms();
    if (!strangerSeen) {
      strangerSeen = true;
      // With a timeout of 100, a stranger at 5000 starts the span, another at 5060 is skipped, and
      // one at 5100 makes the receive return 0.
      firstStrangerMs = nowMs;
    } else if (nowMs - firstStrangerMs >= static_cast<uint64_t>(timeoutMs)) {
      return 0;
    }
  }
}

// The whole address is copied before the port is replaced, so an IPv6 scope survives, which
// link-local hosts need.
void core_host_address_with_port(const sockaddr_storage* host, socklen_t hostLength, uint16_t port,
                                 sockaddr_storage* out, socklen_t* outLength) {
  *out = *host;
  *outLength = hostLength;
  if (out->ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(port);
  }
}

// Sixteen zero bytes in front mean that there is no payload, and the plain four-byte form is sent.
// Otherwise all 20 bytes go out, with the counter in the last four. Send results are ignored.
void core_send_media_ping(CORE_SOCKET s, const sockaddr_storage* destination, socklen_t destinationLength,
                          uint8_t ping[20], uint32_t* counter) {
  bool hasPayload = false;
  for (int i = 0; i < 16; ++i) {
    hasPayload = hasPayload || ping[i] != 0;
  }
  const sockaddr* to = reinterpret_cast<const sockaddr*>(destination);
  if (!hasPayload) {
    sendto(s, "PING", 4, 0, to, destinationLength);
    return;
  }
  // Counting comes first, so a counter that starts at 0 sends 1. It is written big-endian: 258
  // becomes 0, 0, 1, 2.
  ++*counter;
  ping[16] = static_cast<uint8_t>(*counter >> 24);
  ping[17] = static_cast<uint8_t>(*counter >> 16);
  ping[18] = static_cast<uint8_t>(*counter >> 8);
  ping[19] = static_cast<uint8_t>(*counter);
  sendto(s, ping, 20, 0, to, destinationLength);
}

void core_report_stream_termination(CORE_TERMINATED_CALLBACK callback, int code) {
  if (callback != nullptr) {
    callback(code);
  }
}

// Each field is loaded big-endian and stored little-endian over the same bytes, so 12 34 becomes
// 34 12. Call it once per packet: a second call would swap the fields back.
void core_rtp_header_to_little_endian(uint8_t* packet) {
  core_rtp_set_sequence(packet, base::load_be16(packet + CORE_RTP_OFFSET_SEQUENCE));
  core_rtp_set_timestamp(packet, base::load_be32(packet + CORE_RTP_OFFSET_TIMESTAMP));
  core_rtp_set_ssrc(packet, base::load_be32(packet + CORE_RTP_OFFSET_SSRC));
}

// The destination is built once, and the first ping leaves before any wait. The interval is read
// through its pointer on every round, so a changed value counts from the next sleep.
void core_run_media_pings(CORE_THREAD* thread, CORE_SOCKET socket, const sockaddr_storage* host, socklen_t hostLength,
                          uint16_t port, uint8_t ping[20], uint32_t* counter, const int* intervalMs) {
  sockaddr_storage destination{};
  socklen_t destinationLength = 0;
  core_host_address_with_port(host, hostLength, port, &destination, &destinationLength);
  while (!core_thread_is_interrupted(thread)) {
    core_send_media_ping(socket, &destination, destinationLength, ping, counter);
    core_thread_sleep(thread, *intervalMs);
  }
}
