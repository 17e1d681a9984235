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

// The ping of a host that offered no payload.
constexpr char kPlainPing[] = "PING";

// Returns the port in host byte order. Every family but AF_INET6 is read as IPv4, so the result
// means something only for those two; the caller rejects other families afterwards.
uint16_t port_of(const sockaddr_storage* address) {
  if (address->ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace

// Matches on family, port and address together. The port comes from the argument, in host byte
// order, and the one stored in the host's address is ignored. An IPv4-mapped IPv6 source does not
// match an IPv4 host, because the families differ.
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

namespace {

// Strangers' datagrams must not keep the caller from its interruption checks: a timeout's worth
// after the first of them the receive reports "nothing". The clock is read only once a stranger's
// datagram came, so a datagram of the host costs no clock read.
class StrangerWatch {
 public:
  // After a stranger's datagram: whether the receive has given strangers its whole timeout.
  bool expired(int timeoutMs) {
    // The first stranger only starts the clock. With a timeout of 100 and that first datagram at
    // 1000 ms, a stranger seen at 1099 is still tolerated and one at 1100 ends the receive.
    const uint64_t nowMs = core_time_ms();
    if (!seen_) {
      seen_ = true;
      firstMs_ = nowMs;
      return false;
    }
    return nowMs - firstMs_ >= static_cast<uint64_t>(timeoutMs);
  }

 private:
  bool seen_ = false;
  uint64_t firstMs_ = 0;
};

// The wait before a receive on a socket without a receive timeout: > 0 readable, else what the
// receive answers.
int wait_readable(CORE_SOCKET s, bool usePoll, int timeoutMs) {
  // Without polling the receive call itself does the waiting, so 1 sends the caller straight on to
  // it.
  if (!usePoll) {
    return 1;
  }
  CORE_POLLFD entry{s, CORE_POLL_READ, 0};
  return pollSockets(&entry, 1, timeoutMs);
}

enum class ReceiveError { Retry, Nothing, Failed };

// What a receive's errno means: a port's refusal from an earlier send is no reason to stop.
ReceiveError receive_error(int error) {
  if (error == ECONNRESET || error == ECONNREFUSED) {
    return ReceiveError::Retry;
  }
  if (error == EWOULDBLOCK || error == EAGAIN || error == EINTR || error == ETIMEDOUT) {
    return ReceiveError::Nothing;
  }
  // Only real failures store a socket error; the other two outcomes leave the last one untouched.
  core_set_last_socket_error(core_socket_error_from_errno(error));
  return ReceiveError::Failed;
}

}  // namespace

// Returns the length of a datagram from the host, 0 when there is nothing to deliver, or a
// negative value on failure. The buffer is also the landing place for strangers' datagrams, so its
// contents count only when the result is positive.
int core_receive_host_datagram(CORE_SOCKET s, uint8_t* buffer, int size, bool usePoll, int timeoutMs,
                               const sockaddr_storage* host, uint16_t hostPort) {
  StrangerWatch strangers;
  for (;;) {
    const int ready = wait_readable(s, usePoll, timeoutMs);
    if (ready <= 0) {
      return ready;
    }
    sockaddr_storage source{};
    socklen_t sourceLength = sizeof(source);
    ssize_t received =
        recvfrom(s, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0) {
      const ReceiveError error = receive_error(errno);
      if (error == ReceiveError::Retry) {
        continue;
      }
      return error == ReceiveError::Nothing ? 0 : -1;
    }
    // An empty datagram cannot be handed on, since a length of 0 already means nothing came; it is
    // treated like a stranger's, even from the host.
    if (received > 0 && core_datagram_from_host(&source, host, hostPort)) {
      return static_cast<int>(received);
    }
    if (strangers.expired(timeoutMs)) {
      return 0;
    }
  }
}

// Counts and sizes below 1 are raised to 1, so there is always a slot to receive into.
void core_datagram_batch_init(CORE_DATAGRAM_BATCH* batch, int slots, int size) {
  const auto count = static_cast<size_t>(slots > 0 ? slots : 1);
  batch->slotSize = size > 0 ? size : 1;
  batch->storage.assign(count * static_cast<size_t>(batch->slotSize), 0);
  batch->messages.assign(count, mmsghdr{});
  batch->vectors.assign(count, iovec{});
  batch->sources.assign(count, sockaddr_storage{});
  // Each message points into the other vectors, which therefore get their final size first and
  // must not be resized later. With a slot size of 1500, slot 2 starts at byte 3000 of the
  // storage.
  for (size_t i = 0; i < count; ++i) {
    batch->vectors[i].iov_base = batch->storage.data() + i * static_cast<size_t>(batch->slotSize);
    batch->vectors[i].iov_len = static_cast<size_t>(batch->slotSize);
    msghdr& header = batch->messages[i].msg_hdr;
    header.msg_iov = &batch->vectors[i];
    header.msg_iovlen = 1;
    header.msg_name = &batch->sources[i];
  }
  batch->count = 0;
  batch->next = 0;
}

// Hands out one datagram per call. Slots left from the last recvmmsg are served first, and the
// socket is touched again only when they are used up. If 5 datagrams were taken and all are the
// host's, the next four calls make no system call to receive. The batch therefore has to stay with
// one socket between calls.
int core_receive_host_datagram_batched(CORE_DATAGRAM_BATCH* batch, CORE_SOCKET s, uint8_t* buffer, int size,
                                       bool usePoll, int timeoutMs, const sockaddr_storage* host, uint16_t hostPort) {
  StrangerWatch strangers;
  for (;;) {
    while (batch->next < batch->count) {
      // The index moves on before the slot is examined, so whichever way this call returns, the
      // next one resumes at the following slot.
      const size_t i = static_cast<size_t>(batch->next++);
      // Only a socket shut down answers without a source: nothing more will come.
      if (batch->messages[i].msg_hdr.msg_namelen == 0) {
        batch->next = batch->count;
        return 0;
      }
      const auto received = static_cast<int>(batch->messages[i].msg_len);
      if (received > 0 && core_datagram_from_host(&batch->sources[i], host, hostPort)) {
        // A datagram longer than the caller's buffer is cut to its size, and the returned length
        // is the cut one.
        const int length = received < size ? received : size;
        std::memcpy(buffer, batch->vectors[i].iov_base, static_cast<size_t>(length));
        return length;
      }
      if (strangers.expired(timeoutMs)) {
        return 0;
      }
    }
    // Reached only with every slot consumed, and skipped when the last receive brought nothing, so
    // an idle socket adds no pause before the wait.
    if (batch->count > 0 && batch->pauseAfterTraffic) {
      batch->pauseAfterTraffic();
    }
    const int ready = wait_readable(s, usePoll, timeoutMs);
    if (ready <= 0) {
      return ready;
    }
    // The kernel overwrites these fields with results. The name length in particular is an input
    // too: it must again state the full room for an address, or the next source could be
    // truncated.
    for (auto& message : batch->messages) {
      message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      message.msg_hdr.msg_flags = 0;
      message.msg_len = 0;
    }
    // Waits as a single receive would for the first datagram, then takes what is already there.
    const int taken =
        recvmmsg(s, batch->messages.data(), static_cast<unsigned int>(batch->messages.size()), MSG_WAITFORONE, nullptr);
    // A failed receive leaves an empty batch, so neither a retry nor the next call can read stale
    // slots.
    batch->count = taken > 0 ? taken : 0;
    batch->next = 0;
    if (taken < 0) {
      const ReceiveError error = receive_error(errno);
      if (error == ReceiveError::Retry) {
        continue;
      }
      return error == ReceiveError::Nothing ? 0 : -1;
    }
    if (taken == 0) {
      return 0;
    }
  }
}

void core_host_address_with_port(const sockaddr_storage* host, socklen_t hostLength, uint16_t port,
                                 sockaddr_storage* out, socklen_t* outLength) {
  *out = *host;
  *outLength = hostLength;
  // The port is set in the copy only; the host's own address keeps its port.
  if (out->ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(port);
  }
}

void core_send_media_ping(CORE_SOCKET s, const sockaddr_storage* destination, socklen_t destinationLength,
                          uint8_t ping[CORE_PING_LENGTH], uint32_t* counter) {
  // A payload of all zero bytes counts as none offered, and one nonzero byte is enough to select
  // the long form.
  bool hasPayload = false;
  for (int i = 0; i < CORE_PING_PAYLOAD_LENGTH; ++i) {
    hasPayload = hasPayload || ping[i] != 0;
  }
  const sockaddr* to = reinterpret_cast<const sockaddr*>(destination);
  if (!hasPayload) {
    // The array's terminator is left out, so exactly 4 bytes are sent.
    sendto(s, kPlainPing, sizeof(kPlainPing) - 1, 0, to, destinationLength);
    return;
  }
  // Incremented before it is stored, so a counter starting at 0 sends 1 first. It is written
  // big-endian into the caller's ping buffer, which is modified on each such send.
  ++*counter;
  base::store_be32(ping + CORE_PING_OFFSET_COUNTER, *counter);
  sendto(s, ping, CORE_PING_LENGTH, 0, to, destinationLength);
}

// Converts in place and must run once per packet: a second call would read the already converted
// fields as big-endian again.
void core_rtp_header_to_little_endian(uint8_t* packet) {
  core_rtp_set_sequence(packet, base::load_be16(packet + CORE_RTP_OFFSET_SEQUENCE));
  core_rtp_set_timestamp(packet, base::load_be32(packet + CORE_RTP_OFFSET_TIMESTAMP));
  core_rtp_set_ssrc(packet, base::load_be32(packet + CORE_RTP_OFFSET_SSRC));
}

void core_run_media_pings(CORE_THREAD* thread, CORE_SOCKET socket, const sockaddr_storage* host, socklen_t hostLength,
                          uint16_t port, uint8_t ping[CORE_PING_LENGTH], uint32_t* counter, const int* intervalMs) {
  sockaddr_storage destination{};
  socklen_t destinationLength = 0;
  // The destination is built once, so a later change to the host's address is not picked up by a
  // running loop.
  core_host_address_with_port(host, hostLength, port, &destination, &destinationLength);
  while (!core_thread_is_interrupted(thread)) {
    core_send_media_ping(socket, &destination, destinationLength, ping, counter);
    // The interval is read through the pointer each round, so a new value takes effect from the
    // next sleep. The first ping goes out before any sleep.
    core_thread_sleep(thread, *intervalMs);
  }
}
