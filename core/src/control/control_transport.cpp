// The control stream's transport: the reliable-UDP peer or the TCP connection, the framing of the
// messages sent on it and one turn of the receive thread.
#include "control_transport.h"
#include "connection.h"
#include "control_messages.h"
#include "enet_service.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/byte_order.h>
#include <enet/enet.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

static_assert(CORE_CONTROL_PACKET_RELIABLE == ENET_PACKET_FLAG_RELIABLE);
static_assert(CORE_CONTROL_PACKET_UNSEQUENCED == ENET_PACKET_FLAG_UNSEQUENCED);

namespace {

// The reliable-UDP host of the stream: one peer, the host's, with every channel a host may use,
// and no bandwidth limit of the client's own (0: the library does not throttle).
constexpr size_t kPeerCount = 1;
constexpr size_t kChannelCount = 48;
constexpr enet_uint32 kUnlimitedBandwidth = 0;
// How long the host has to accept the peer.
constexpr uint32_t kConnectTimeoutMs = 10000;
// When the library gives the connected peer up: after kTimeoutLimit unanswered resends, and never
// before or after 10 s without an answer.
constexpr enet_uint32 kTimeoutLimit = 2;
constexpr enet_uint32 kTimeoutMinimumMs = 10000;
constexpr enet_uint32 kTimeoutMaximumMs = 10000;
// How long a stop waits for the host to acknowledge the disconnect.
constexpr uint32_t kLeaveLingerMs = 2000;
// How long a reliable message that is not to be followed by more is watched on its way out, in
// steps of 1 ms, before a slow send is logged.
constexpr int kReliableSendWatchSteps = 10;
constexpr int kReliableSendWatchStepMs = 1;
// The receive thread's waits: for a datagram while nothing is pending, and for the rest of the
// host's messages after it announced its disconnect (the shorter while the intercept still holds
// the announcement back).
constexpr uint32_t kIdleWaitMs = 10;
constexpr uint32_t kDisconnectWaitInterceptedMs = 100;
constexpr uint32_t kDisconnectWaitMs = 1000;

// The oldest hosts' TCP connection: its connect limit (seconds), and the limit of a host's answer,
// which a stop checks every 100 ms. A host that takes the TCP connection but never answers must not
// hold the start (or a sender) for ever.
constexpr int kTcpConnectTimeoutSeconds = 10;
constexpr uint64_t kTcpAnswerLimitMs = 10000;
constexpr int kTcpAnswerStopCheckMs = 100;

// Swallows the host's disconnect datagram so that the messages before it are handled first.
// A datagram from any other address is left to ENet, which drops what is not its peer's:
// a stranger must not be able to put the stream into its disconnect wait. The stream is found
// through the application data of the host's one peer.
int ENET_CALLBACK disconnect_intercept(ENetHost* host, ENetEvent*) {
  auto* control = host->peerCount > 0 ? static_cast<CORE_CONTROL_STREAM*>(host->peers[0].data) : nullptr;
  const ENetPeer* peer = control != nullptr ? control->peer : nullptr;
  if (peer == nullptr || host->receivedAddress.host != peer->address.host ||
      host->receivedAddress.port != peer->address.port) {
    return 0;
  }
  if (host->receivedDataLength == sizeof(ENetProtocolHeader) + sizeof(ENetProtocolDisconnect) &&
      (host->receivedData[sizeof(ENetProtocolHeader)] & ENET_PROTOCOL_COMMAND_MASK) ==
          ENET_PROTOCOL_COMMAND_DISCONNECT) {
    core_log("ENet disconnect event pending\n");
    control->disconnectPending.store(true);
    return 1;
  }
  return 0;
}

bool packet_still_queued(ENetPeer* peer, ENetPacket* packet) {
  for (ENetListIterator it = enet_list_begin(&peer->outgoingCommands); it != enet_list_end(&peer->outgoingCommands);
       it = enet_list_next(it)) {
    auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
    if (command->packet == packet) {
      return true;
    }
  }
  return false;
}

int open_enet(CORE_CONTROL_STREAM& control, uint16_t port) {
  ENetAddress local{};
  ENetAddress* bindAddress = nullptr;
  if (control.connection.localAddress->ss_family == AF_INET &&
      core_enet_address(control.connection.localAddress, 0, &local)) {
    bindAddress = &local;
  }
  ENetAddress remote;
  if (!core_enet_address(control.connection.remoteAddress, port, &remote)) {
    return -1;
  }
  control.host = enet_host_create(bindAddress, kPeerCount, kChannelCount, kUnlimitedBandwidth, kUnlimitedBandwidth);
  if (control.host == nullptr) {
    return -1;
  }
  control.host->intercept = disconnect_intercept;
  control.interceptInstalled.store(true);
  control.peer = enet_host_connect(control.host, &remote, kChannelCount, control.connection.rtsp->controlConnectData);
  if (control.peer == nullptr) {
    enet_host_destroy(control.host);
    control.host = nullptr;
    return -1;
  }
  control.peer->data = &control;  // how the disconnect intercept finds the stream
  ENetEvent event;
  core_set_last_socket_error(0);
  int rc = core_enet_service_with_timeout(control.host, &event, kConnectTimeoutMs, control.connection.stopping);
  int error = 0;
  if (rc < 0) {
    error = core_control_socket_error();
    core_log("Failed to establish ENet connection on UDP port %u: error %d\n", port, error);
  } else if (rc == 0) {
    core_log("Failed to establish ENet connection on UDP port %u: timed out\n", port);
    error = CORE_ETIMEDOUT;
  } else if (event.type != ENET_EVENT_TYPE_CONNECT) {
    int socketError = core_last_socket_error();
    core_log("Failed to establish ENet connection on UDP port %u: unexpected event %d (error: %d)\n", port,
             static_cast<int>(event.type), socketError);
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    error = socketError != 0 ? socketError : static_cast<int>(event.type);
  }
  if (error != 0) {
    enet_peer_reset(control.peer);
    control.peer = nullptr;
    enet_host_destroy(control.host);
    control.host = nullptr;
    return error;
  }
  enet_host_flush(control.host);
  enet_peer_timeout(control.peer, kTimeoutLimit, kTimeoutMinimumMs, kTimeoutMaximumMs);
  return 0;
}

int open_tcp(CORE_CONTROL_STREAM& control) {
  control.tcp = core_connect_tcp_socket(control.connection.remoteAddress, *control.connection.remoteAddressLength,
                                        CORE_CONTROL_TCP_PORT, kTcpConnectTimeoutSeconds, control.connection.stopping);
  if (control.tcp == CORE_INVALID_SOCKET) {
    return core_control_socket_error();
  }
  core_enable_no_delay(control.tcp);
  return 0;
}

// Reads exactly `length` bytes of the answer, or `length` bytes to throw away when `into` is null.
// 0, or the error: timed out at the deadline, interrupted by a stop, or the socket's own.
int receive_tcp_answer(const CORE_CONTROL_STREAM& control, CORE_THREAD* sender, CORE_SOCKET s, uint8_t* into,
                       int length, uint64_t deadlineMs) {
  uint8_t discard[512];
  while (length > 0) {
    if (control.connection.stopping->load() || (sender != nullptr && core_thread_is_interrupted(sender))) {
      return CORE_EINTERRUPTED;
    }
    const uint64_t nowMs = control.clock->now_ms();
    if (nowMs >= deadlineMs) {
      return CORE_ETIMEDOUT;
    }
    const uint64_t leftMs = deadlineMs - nowMs;
    CORE_POLLFD entry{s, CORE_POLL_READ, 0};
    int rc = pollSockets(&entry, 1, leftMs < kTcpAnswerStopCheckMs ? static_cast<int>(leftMs) : kTcpAnswerStopCheckMs);
    if (rc < 0) {
      return core_control_socket_error();
    }
    if (rc == 0) {
      continue;
    }
    const size_t room =
        into != nullptr ? static_cast<size_t>(length) : std::min(static_cast<size_t>(length), sizeof(discard));
    ssize_t n = recv(s, into != nullptr ? into : discard, room, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n == 0 ? CORE_ECONNRESET : core_socket_error_from_errno(errno);
    }
    if (into != nullptr) into += n;
    length -= static_cast<int>(n);
  }
  return 0;
}

}  // namespace

int core_control_socket_error() {
  int error = core_last_socket_error();
  return error != 0 ? error : -1;
}

int core_control_transport_open(CORE_CONTROL_STREAM& control) {
  return core_control_uses_enet(control) ? open_enet(control, control.connection.rtsp->controlPort) : open_tcp(control);
}

void core_control_transport_leave(CORE_CONTROL_STREAM& control) {
  if (control.peer != nullptr && control.host != nullptr) {
    core_enet_graceful_disconnect(control.host, control.peer, kLeaveLingerMs);
    control.peer = nullptr;
  }
  core_control_transport_close(control);
}

void core_control_transport_close(CORE_CONTROL_STREAM& control) {
  if (control.tcp != CORE_INVALID_SOCKET) {
    core_socket_close(control.tcp);
    control.tcp = CORE_INVALID_SOCKET;
  }
  if (control.peer != nullptr) {
    enet_peer_disconnect_now(control.peer, 0);
    control.peer = nullptr;
  }
  if (control.host != nullptr) {
    enet_host_destroy(control.host);
    control.host = nullptr;
  }
}

void core_control_transport_shut_down(CORE_CONTROL_STREAM& control) {
  if (control.tcp != CORE_INVALID_SOCKET) core_socket_shutdown(control.tcp);
}

bool core_control_send_enet(CORE_CONTROL_STREAM& control, uint16_t type, int length, const uint8_t* payload,
                            uint8_t channel, uint32_t flags, bool moreToCome) {
  if (control.host == nullptr || control.peer == nullptr) {
    return false;
  }
  if (core_is_alternative_host(control.connection.version)) {
    if (channel >= control.peer->channelCount) channel = 0;
  } else {
    flags = ENET_PACKET_FLAG_RELIABLE;
    channel = 0;
  }
  std::vector<uint8_t> framed(static_cast<size_t>(length) + CORE_CONTROL_LENGTH_HEADER_BYTES +
                              CORE_ENCRYPTED_CONTROL_OVERHEAD);
  core_mutex_lock(&control.sendLock);
  int framedLength;
  if (control.encrypted) {
    framedLength = core_control_frame_encrypted(control.encryptCipher, control.connection.key,
                                                control.connection.rtsp->encryptionEnabled, control.sequence++, type,
                                                payload, length, framed.data(), static_cast<int>(framed.size()));
    if (framedLength < 0) {
      core_mutex_unlock(&control.sendLock);
      core_log("Failed to encrypt control stream message\n");
      return false;
    }
  } else {
    framedLength = core_control_frame_plain(type, payload, length, framed.data(), static_cast<int>(framed.size()));
  }
  ENetPacket* packet = enet_packet_create(framed.data(), static_cast<size_t>(framedLength), flags);
  if (packet == nullptr) {
    core_mutex_unlock(&control.sendLock);
    core_log("Failed to send ENet control packet\n");
    return false;
  }
  // Keep the packet alive while its progress is watched below.
  packet->referenceCount++;
  if (enet_peer_send(control.peer, channel, packet) < 0) {
    packet->referenceCount--;
    enet_packet_destroy(packet);
    core_mutex_unlock(&control.sendLock);
    core_log("Failed to send ENet control packet\n");
    return false;
  }
  if (!moreToCome) {
    // Flushing sends without taking events away from the receive thread.
    enet_host_flush(control.host);
    if (flags & ENET_PACKET_FLAG_RELIABLE) {
      for (int i = 0; i < kReliableSendWatchSteps && control.peer->state == ENET_PEER_STATE_CONNECTED &&
                      packet_still_queued(control.peer, packet);
           ++i) {
        core_mutex_unlock(&control.sendLock);
        core_sleep_ms(kReliableSendWatchStepMs);
        core_mutex_lock(&control.sendLock);
        enet_host_flush(control.host);
      }
      if (control.peer->state == ENET_PEER_STATE_CONNECTED && packet_still_queued(control.peer, packet)) {
        core_log("Control message took over %d ms to send (net latency: %u ms | packet loss: %f%%)\n",
                 kReliableSendWatchSteps * kReliableSendWatchStepMs, control.peer->roundTripTime,
                 control.peer->packetLoss * 100.0 / static_cast<double>(ENET_PEER_PACKET_LOSS_SCALE));
      }
    }
  }
  packet->referenceCount--;
  if (packet->referenceCount == 0) {
    enet_packet_destroy(packet);
  }
  core_mutex_unlock(&control.sendLock);
  return true;
}

bool core_control_transact(CORE_CONTROL_STREAM& control, CORE_THREAD* sender, uint16_t type, int length,
                           const uint8_t* payload, uint8_t channel) {
  if (core_control_uses_enet(control)) {
    return core_control_send_enet(control, type, length, payload, channel, ENET_PACKET_FLAG_RELIABLE, false);
  }
  std::vector<uint8_t> framed(static_cast<size_t>(length) + CORE_CONTROL_LENGTH_HEADER_BYTES);
  int framedLength = core_control_frame_tcp(type, payload, length, framed.data(), static_cast<int>(framed.size()));
  if (framedLength < 0 || control.tcp == CORE_INVALID_SOCKET) {
    return false;
  }
  core_mutex_lock(&control.sendLock);
  // Fixed before the send: the host may have the message before this thread runs again.
  const uint64_t deadlineMs = control.clock->now_ms() + kTcpAnswerLimitMs;
  bool ok = core_tcp_send_all(control.tcp, reinterpret_cast<const char*>(framed.data()), framedLength) >= 0;
  if (ok) {
    uint8_t header[CORE_CONTROL_LENGTH_HEADER_BYTES];
    int error = receive_tcp_answer(control, sender, control.tcp, header, CORE_CONTROL_LENGTH_HEADER_BYTES, deadlineMs);
    if (error == 0) {
      error = receive_tcp_answer(control, sender, control.tcp, nullptr,
                                 base::load_le16(header + CORE_CONTROL_OFFSET_LENGTH), deadlineMs);
    }
    if (error != 0) {
      core_set_last_socket_error(error);
      ok = false;
    }
  }
  core_mutex_unlock(&control.sendLock);
  return ok;
}

void core_control_transport_flush(CORE_CONTROL_STREAM& control) {
  if (control.host == nullptr) {
    return;
  }
  core_mutex_lock(&control.sendLock);
  enet_host_flush(control.host);
  core_mutex_unlock(&control.sendLock);
}

void core_control_transport_cut(CORE_CONTROL_STREAM& control) {
  core_mutex_lock(&control.sendLock);
  enet_peer_disconnect_now(control.peer, 0);
  core_mutex_unlock(&control.sendLock);
}

bool core_control_transport_rtt(const CORE_CONTROL_STREAM& control, uint32_t* rtt, uint32_t* variance) {
  const ENetPeer* peer = control.peer;
  if (peer == nullptr || peer->state != ENET_PEER_STATE_CONNECTED) {
    return false;
  }
  if (rtt != nullptr) *rtt = peer->roundTripTime;
  if (variance != nullptr) *variance = peer->roundTripTimeVariance;
  return true;
}

CORE_CONTROL_TURN core_control_transport_turn(CORE_CONTROL_STREAM& control,
                                              bool (*handle)(CORE_CONTROL_STREAM&, const uint8_t*, int)) {
  ENetEvent event;
  core_mutex_lock(&control.sendLock);
  int rc = core_enet_host_service(control.host, &event, 0);
  core_mutex_unlock(&control.sendLock);
  if (rc == 0) {
    if (control.disconnectPending.load()) {
      bool installed = control.interceptInstalled.load();
      core_mutex_lock(&control.sendLock);
      rc = core_enet_host_service(control.host, &event, installed ? kDisconnectWaitInterceptedMs : kDisconnectWaitMs);
      core_mutex_unlock(&control.sendLock);
      if (rc == 0) {
        if (installed) {
          core_mutex_lock(&control.sendLock);
          control.host->intercept = nullptr;
          core_mutex_unlock(&control.sendLock);
          control.interceptInstalled.store(false);
          return CORE_CONTROL_TURN::again;
        }
        core_log("Disconnect event timeout expired\n");
        control.connection.end->terminated(-1);
        return CORE_CONTROL_TURN::ended;
      }
    } else {
      // Short waits keep the library's resends and pings on time.
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(control.host->socket, &condition, kIdleWaitMs);
      return CORE_CONTROL_TURN::again;
    }
  }
  if (rc < 0) {
    int error = core_control_socket_error();
    core_log("Control stream connection failed: %d\n", error);
    control.connection.end->terminated(error);
    return CORE_CONTROL_TURN::ended;
  }
  if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
    core_log("Control stream received unexpected disconnect event\n");
    control.connection.end->terminated(-1);
    return CORE_CONTROL_TURN::ended;
  }
  if (event.type == ENET_EVENT_TYPE_RECEIVE) {
    bool ended = handle(control, event.packet->data, static_cast<int>(event.packet->dataLength));
    enet_packet_destroy(event.packet);
    if (ended) {
      return CORE_CONTROL_TURN::ended;
    }
  }
  return CORE_CONTROL_TURN::again;
}
