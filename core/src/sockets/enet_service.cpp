// Reliable-UDP service helpers shared by the control stream and the RTSP transport.
#include "enet_service.h"
#include "connection.h"
#include "sockets.h"

#include <enet/enet.h>
#include <netinet/in.h>

#include <cerrno>

bool core_enet_address(const sockaddr_storage* address, uint16_t port, ENetAddress* out) {
  // The system's ENet carries IPv4 only.
  if (address->ss_family != AF_INET) {
    core_log("ENet supports IPv4 hosts only\n");
    return false;
  }
  // ENet keeps the host in network byte order, as sin_addr does, but the port in host byte order,
  // so neither is swapped here.
  out->host = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
  out->port = port;
  return true;
}

int core_enet_host_service(ENetHost* host, ENetEvent* event, uint32_t timeoutMs) {
  // Cleared first because a leftover errno from an earlier call would make an oversized datagram
  // look like a failed system call below.
  errno = 0;
  const int rc = enet_host_service(host, event, timeoutMs);
  // A failed send, receive or wait leaves its error; a busy socket is no failure either.
  if (rc >= 0 || (errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    return rc;
  }
  core_log("ENet dropped a datagram too long to read\n");
  return 0;
}

int core_enet_service_with_timeout(ENetHost* host, ENetEvent* event, uint32_t timeoutMs,
                                   const std::atomic<bool>* stopping) {
  uint32_t remaining = timeoutMs;
  for (;;) {
    if (stopping->load()) {
      core_log("ENet wait interrupted\n");
      core_set_last_socket_error(CORE_EINTERRUPTED);
      return -1;
    }
    // Slices of at most 100 ms bound how long a stop goes unnoticed. A timeout of 250 runs as 100,
    // 100, 50 and then a last poll of 0, so a timeout of 0 still services the host once.
    uint32_t slice = remaining < 100 ? remaining : 100;
    int rc = core_enet_host_service(host, event, slice);
    if (rc != 0 || remaining == 0) {
      return rc;
    }
    remaining -= slice;
  }
}

int core_enet_graceful_disconnect(ENetHost* host, ENetPeer* peer, uint32_t lingerMs) {
  // Without a connection no acknowledgement can be expected, so the peer is reset at once and that
  // counts as success.
  if (peer->state != ENET_PEER_STATE_CONNECTED) {
    core_log("ENet peer is already disconnected\n");
    enet_peer_reset(peer);
    return 0;
  }
  // The later variant lets packets already queued go out before the disconnect; the loop below
  // must keep servicing the host for either to be sent.
  enet_peer_disconnect_later(peer, 0);
  uint32_t remaining = lingerMs;
  ENetEvent event;
  for (;;) {
    uint32_t slice = remaining < 100 ? remaining : 100;
    int rc = core_enet_host_service(host, &event, slice);
    if (rc < 0) {
      core_log("Failed to receive ENet peer disconnection acknowledgement: %d\n", core_last_socket_error());
      return -1;
    }
    if (rc > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        enet_packet_destroy(event.packet);
        // Data still arriving restarts the whole linger period, so the timeout measures silence
        // from the peer rather than total time. The packet belongs to the receiver of the event
        // and has to be destroyed here.
        remaining = lingerMs;
        continue;
      }
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        core_log("ENet peer acknowledged disconnection\n");
        return 0;
      }
      continue;
    }
    // Checked before subtracting, so the unsigned remainder cannot wrap. A linger of 250 ends
    // after slices of 100, 100 and 50.
    if (remaining <= slice) {
      core_log("Timed out waiting for ENet peer to acknowledge disconnection\n");
      return -1;
    }
    remaining -= slice;
  }
}
