// Control stream of the connection.
#include "control_stream.h"
#include "connection.h"
#include "enet_service.h"
#include "control_messages.h"
#include "control_receive.h"
#include "core_clock.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <base/byte_order.h>
#include <enet/enet.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------------------
// The control stream of the connection
// ---------------------------------------------------------------------------------------
namespace {

struct RfiRequest {
  CORE_QUEUE_ENTRY entry;
  uint32_t firstFrame;
  uint32_t lastFrame;
  uint8_t kind;  // 1 a lost range, 0 a long-term-reference acknowledgement
};

struct FecStatus {
  CORE_QUEUE_ENTRY entry;
  uint8_t bytes[CORE_FRAME_FEC_STATUS_LENGTH];
};

enum AsyncKind {
  ASYNC_RUMBLE = 6,
  ASYNC_HDR = 8,
  ASYNC_TRIGGER_RUMBLE = 9,
  ASYNC_MOTION = 10,
  ASYNC_LED = 11,
  ASYNC_TRIGGERS = 12
};

struct AsyncCallback {
  CORE_QUEUE_ENTRY entry;
  int kind;
  uint16_t controller;
  union {
    CORE_CONTROL_RUMBLE rumble;
    CORE_CONTROL_TRIGGER_RUMBLE triggerRumble;
    CORE_CONTROL_MOTION_REQUEST motion;
    CORE_CONTROL_LED led;
    CORE_CONTROL_ADAPTIVE_TRIGGERS triggers;
  } data;
};

// Offers the record to the queue, which then owns it; on a refusal the record is deleted and
// the queue's code returned.
template <typename Record>
int offer(CORE_BLOCKING_QUEUE* queue, std::unique_ptr<Record> record) {
  const int rc = core_queue_offer(queue, record.get(), &record->entry);
  if (rc == CORE_QUEUE_OK) {
    record.release();
  }
  return rc;
}

// Takes back a record the queue handed out.
template <typename Record>
std::unique_ptr<Record> adopt(void* data) {
  return std::unique_ptr<Record>(static_cast<Record*>(data));
}

// Deletes the records of a list taken from a queue.
template <typename Record>
void delete_entries(CORE_QUEUE_ENTRY* entry) {
  while (entry != nullptr) {
    CORE_QUEUE_ENTRY* next = entry->next;
    delete static_cast<Record*>(entry->data);
    entry = next;
  }
}

bool is_alternative(const CORE_CONTROL_STREAM& control) {
  return core_is_alternative_host(control.connection.version);
}

bool uses_enet(const CORE_CONTROL_STREAM& control) {
  return control.connection.version->major >= 5;
}

int socket_error_or_minus_one() {
  int error = core_last_socket_error();
  return error != 0 ? error : -1;
}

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

bool send_enet(CORE_CONTROL_STREAM& control, uint16_t type, int length, const uint8_t* payload, uint8_t channel,
               uint32_t flags, bool moreToCome) {
  if (control.host == nullptr || control.peer == nullptr) {
    return false;
  }
  if (is_alternative(control)) {
    if (channel >= control.peer->channelCount) channel = 0;
  } else {
    flags = ENET_PACKET_FLAG_RELIABLE;
    channel = 0;
  }
  std::vector<uint8_t> framed(static_cast<size_t>(length) + 4 + CORE_ENCRYPTED_CONTROL_OVERHEAD);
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
      for (int i = 0;
           i < 10 && control.peer->state == ENET_PEER_STATE_CONNECTED && packet_still_queued(control.peer, packet);
           ++i) {
        core_mutex_unlock(&control.sendLock);
        core_sleep_ms(1);
        core_mutex_lock(&control.sendLock);
        enet_host_flush(control.host);
      }
      if (control.peer->state == ENET_PEER_STATE_CONNECTED && packet_still_queued(control.peer, packet)) {
        core_log("Control message took over 10 ms to send (net latency: %u ms | packet loss: %f%%)\n",
                 control.peer->roundTripTime,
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

// A host that takes the TCP connection but never answers must not hold the start (or a sender)
// for ever: the answer has the same 10 s as the connection itself, and a stop ends the wait at once.
constexpr uint64_t kTcpAnswerLimitMs = 10000;
constexpr int kTcpAnswerStopCheckMs = 100;

// Reads exactly `length` bytes of the answer, or `length` bytes to throw away when `into` is null.
// 0, or the error: timed out at the deadline, interrupted by a stop, or the socket's own.
int receive_tcp_answer(const CORE_CONTROL_STREAM& control, CORE_SOCKET s, uint8_t* into, int length,
                       uint64_t deadlineMs) {
  uint8_t discard[512];
  while (length > 0) {
    if (control.connection.stopping->load() || control.stopping.load()) {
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
      return socket_error_or_minus_one();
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

// Sends one message and, on the TCP transport, reads and discards the host's answer.
bool transact(CORE_CONTROL_STREAM& control, uint16_t type, int length, const uint8_t* payload, uint8_t channel) {
  if (uses_enet(control)) {
    return send_enet(control, type, length, payload, channel, ENET_PACKET_FLAG_RELIABLE, false);
  }
  std::vector<uint8_t> framed(static_cast<size_t>(length) + 4);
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
    int error = receive_tcp_answer(control, control.tcp, header, CORE_CONTROL_LENGTH_HEADER_BYTES, deadlineMs);
    if (error == 0) {
      error = receive_tcp_answer(control, control.tcp, nullptr, base::load_le16(header + CORE_CONTROL_OFFSET_LENGTH),
                                 deadlineMs);
    }
    if (error != 0) {
      core_set_last_socket_error(error);
      ok = false;
    }
  }
  core_mutex_unlock(&control.sendLock);
  return ok;
}

void terminate_with_socket_error(const CORE_CONTROL_STREAM& control) {
  control.connection.end->terminated(socket_error_or_minus_one());
}

// Acts on one message of the host; true when the host ended the stream with it.
bool act_on(CORE_CONTROL_STREAM& control, const CORE_CONTROL_EVENT& event) {
  if (event.message == CORE_MSG_TERMINATION) {
    // The host's reason is reported before the peer is cut: a sender on another thread that then
    // fails on the cut peer must not report its failure first.
    control.connection.end->terminated(event.data.termination.code);
    core_mutex_lock(&control.sendLock);
    enet_peer_disconnect_now(control.peer, 0);
    core_mutex_unlock(&control.sendLock);
    return true;
  }
  auto callback = std::make_unique<AsyncCallback>();
  callback->controller = event.controller;
  switch (event.message) {
    case CORE_MSG_RUMBLE:
      callback->kind = ASYNC_RUMBLE;
      callback->data.rumble = event.data.rumble;
      break;
    case CORE_MSG_HDR_MODE:
      if (event.data.hdr.hasMetadata) {
        core_mutex_lock(&control.sendLock);
        control.hdrMetadata = event.data.hdr.metadata;
        core_mutex_unlock(&control.sendLock);
      }
      control.hdrEnabled.store(event.data.hdr.enabled);
      callback->kind = ASYNC_HDR;
      break;
    case CORE_MSG_TRIGGER_RUMBLE:
      callback->kind = ASYNC_TRIGGER_RUMBLE;
      callback->data.triggerRumble = event.data.triggerRumble;
      break;
    case CORE_MSG_MOTION_REQUEST:
      callback->kind = ASYNC_MOTION;
      callback->data.motion = event.data.motion;
      break;
    case CORE_MSG_LED_COLOUR:
      callback->kind = ASYNC_LED;
      callback->data.led = event.data.led;
      break;
    case CORE_MSG_ADAPTIVE_TRIGGERS:
      callback->kind = ASYNC_TRIGGERS;
      callback->data.triggers = event.data.triggers;
      break;
    default: return false;
  }
  int rc = offer(&control.asyncQueue, std::move(callback));
  if (rc != CORE_QUEUE_OK) {
    core_log("Failed to queue async callback: %d\n", rc);
  }
  return false;
}

bool handle_packet(CORE_CONTROL_STREAM& control, const uint8_t* data, int length) {
  CORE_CONTROL_EVENT event;
  if (!core_control_receive(&control.receiver, data, length, control.lastSeenFrame.load() != 0, &event)) {
    return false;
  }
  return act_on(control, event);
}

void receive_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  if (!uses_enet(control)) {
    return;
  }
  while (!core_thread_is_interrupted(&control.receiveThread) && !control.stopping.load()) {
    ENetEvent event;
    core_mutex_lock(&control.sendLock);
    int rc = core_enet_host_service(control.host, &event, 0);
    core_mutex_unlock(&control.sendLock);
    if (rc == 0) {
      if (control.disconnectPending.load()) {
        bool installed = control.interceptInstalled.load();
        core_mutex_lock(&control.sendLock);
        rc = core_enet_host_service(control.host, &event, installed ? 100 : 1000);
        core_mutex_unlock(&control.sendLock);
        if (rc == 0) {
          if (installed) {
            core_mutex_lock(&control.sendLock);
            control.host->intercept = nullptr;
            core_mutex_unlock(&control.sendLock);
            control.interceptInstalled.store(false);
            continue;
          }
          core_log("Disconnect event timeout expired\n");
          control.connection.end->terminated(-1);
          return;
        }
      } else {
        // Short waits keep the library's resends and pings on time.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(control.host->socket, &condition, 10);
        continue;
      }
    }
    if (rc < 0) {
      int error = socket_error_or_minus_one();
      core_log("Control stream connection failed: %d\n", error);
      control.connection.end->terminated(error);
      return;
    }
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      core_log("Control stream received unexpected disconnect event\n");
      control.connection.end->terminated(-1);
      return;
    }
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      bool ended = handle_packet(control, event.packet->data, static_cast<int>(event.packet->dataLength));
      enet_packet_destroy(event.packet);
      if (ended) {
        return;
      }
    }
  }
}

void loss_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  if (control.periodicPing) {
    uint8_t ping[CORE_PERIODIC_PING_LENGTH];
    core_control_build_periodic_ping(ping);
    while (!core_thread_is_interrupted(&control.lossThread)) {
      if (is_alternative(control)) {
        void* data = nullptr;
        while (core_queue_poll(&control.fecQueue, &data) == CORE_QUEUE_OK) {
          const auto status = adopt<FecStatus>(data);
          bool more = core_queue_count(&control.fecQueue) > 0;
          bool ok = send_enet(control, CORE_CONTROL_TYPE_FRAME_FEC_STATUS, CORE_FRAME_FEC_STATUS_LENGTH, status->bytes,
                              0, ENET_PACKET_FLAG_UNSEQUENCED, more);
          if (!ok) {
            core_log("Loss Stats: Sending frame FEC status message failed: %d\n", socket_error_or_minus_one());
            terminate_with_socket_error(control);
            return;
          }
        }
      }
      if (!transact(control, CORE_CONTROL_TYPE_PERIODIC_PING, CORE_PERIODIC_PING_LENGTH, ping, 0)) {
        core_log("Loss Stats: Transaction failed: %d\n", socket_error_or_minus_one());
        terminate_with_socket_error(control);
        return;
      }
      core_thread_sleep(&control.lossThread, 100);
    }
    return;
  }
  uint8_t stats[CORE_LOSS_STATS_LENGTH];
  while (!core_thread_is_interrupted(&control.lossThread)) {
    core_control_build_loss_stats(stats, control.lastGoodFrame.load());
    uint16_t type = control.tables->types[CORE_MSG_LOSS_STATS];
    bool ok = uses_enet(control) ? send_enet(control, type, CORE_LOSS_STATS_LENGTH, stats, 0, 0, false)
                                 : transact(control, type, CORE_LOSS_STATS_LENGTH, stats, 0);
    if (!ok) {
      core_log("Loss Stats: Transaction failed: %d\n", socket_error_or_minus_one());
      terminate_with_socket_error(control);
      return;
    }
    core_thread_sleep(&control.lossThread, 50);
  }
}

void idr_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  for (;;) {
    core_event_wait(&control.idrEvent);
    core_event_reset(&control.idrEvent);
    if (control.stopping.load() || core_thread_is_interrupted(&control.idrThread)) {
      return;
    }
    delete_entries<RfiRequest>(core_queue_take_all(&control.rfiQueue));
    bool ok;
    if (control.directIdr) {
      ok = transact(control, control.tables->types[CORE_MSG_START_A], control.tables->startALength,
                    control.tables->startAPayload, 1);
    } else {
      uint32_t last = control.lastSeenFrame.load();
      uint8_t irf[CORE_INVALIDATE_REF_FRAMES_LENGTH];
      core_control_build_invalidate_ref_frames(irf, last >= 32 ? last - 32 : 0, last);
      ok = transact(control, control.tables->types[CORE_MSG_INVALIDATE_REF_FRAMES], CORE_INVALIDATE_REF_FRAMES_LENGTH,
                    irf, 1);
    }
    if (ok) {
      core_log("IDR frame request sent\n");
    } else {
      core_log("Request IDR Frame: Transaction failed: %d\n", socket_error_or_minus_one());
      terminate_with_socket_error(control);
    }
  }
}

bool coalesces(const AsyncCallback* current, const AsyncCallback* next) {
  if (current->kind != next->kind) return false;
  if (current->kind == ASYNC_HDR) return true;
  return (current->kind == ASYNC_RUMBLE || current->kind == ASYNC_TRIGGER_RUMBLE || current->kind == ASYNC_LED) &&
         current->controller == next->controller;
}

void async_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  void* data = nullptr;
  while (core_queue_wait(&control.asyncQueue, &data) == CORE_QUEUE_OK) {
    auto callback = adopt<AsyncCallback>(data);
    void* next = nullptr;
    while (core_queue_peek(&control.asyncQueue, &next) == CORE_QUEUE_OK &&
           coalesces(callback.get(), static_cast<AsyncCallback*>(next))) {
      core_queue_poll(&control.asyncQueue, &next);
      callback = adopt<AsyncCallback>(next);
    }
    const CORE_LISTENER_TABLE& l = *control.connection.listener;
    switch (callback->kind) {
      case ASYNC_RUMBLE:
        l.onRumble(callback->data.rumble.controller, callback->data.rumble.lowFrequency,
                   callback->data.rumble.highFrequency);
        break;
      case ASYNC_TRIGGER_RUMBLE:
        l.onTriggerRumble(callback->data.triggerRumble.controller, callback->data.triggerRumble.left,
                          callback->data.triggerRumble.right);
        break;
      case ASYNC_LED:
        l.onLedColour(callback->data.led.controller, callback->data.led.red, callback->data.led.green,
                      callback->data.led.blue);
        break;
      case ASYNC_HDR: l.onHdrToggle(control.hdrEnabled.load()); break;
      case ASYNC_MOTION:
        l.onMotionRequest(callback->data.motion.controller, callback->data.motion.motionKind,
                          callback->data.motion.reportRateHz);
        break;
      case ASYNC_TRIGGERS: {
        const CORE_CONTROL_ADAPTIVE_TRIGGERS& t = callback->data.triggers;
        l.onTriggerEffect(t.controller, t.eventFlags, t.leftKind, t.rightKind, t.left, t.right);
        break;
      }
    }
  }
}

void rfi_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  void* data = nullptr;
  while (core_queue_wait(&control.rfiQueue, &data) == CORE_QUEUE_OK) {
    bool haveRange = false;
    uint32_t first = 0, last = 0;
    bool failed = false;
    do {
      const auto request = adopt<RfiRequest>(data);
      if (request->kind == 0) {
        uint8_t ack[CORE_LTR_ACK_LENGTH];
        core_control_build_ltr_ack(ack, request->firstFrame);
        if (!failed && !transact(control, CORE_CONTROL_TYPE_LTR_ACK, CORE_LTR_ACK_LENGTH, ack, 1)) {
          core_log("LTR frame ACK: Transaction failed: %d\n", socket_error_or_minus_one());
          terminate_with_socket_error(control);
          failed = true;
        }
      } else {
        if (!haveRange) first = request->firstFrame;
        last = request->lastFrame;
        haveRange = true;
      }
    } while (core_queue_poll(&control.rfiQueue, &data) == CORE_QUEUE_OK);
    if (!haveRange || failed) {
      continue;
    }
    uint8_t irf[CORE_INVALIDATE_REF_FRAMES_LENGTH];
    core_control_build_invalidate_ref_frames(irf, first, last);
    if (transact(control, control.tables->types[CORE_MSG_INVALIDATE_REF_FRAMES], CORE_INVALIDATE_REF_FRAMES_LENGTH, irf,
                 1)) {
      core_log("Invalidate reference frame request sent (%d to %d)\n", static_cast<int>(first), static_cast<int>(last));
    } else {
      core_log("Request Invalidate Reference Frames: Transaction failed: %d\n", socket_error_or_minus_one());
      terminate_with_socket_error(control);
    }
  }
}

void close_transport(CORE_CONTROL_STREAM& control) {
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

void stop_threads(CORE_CONTROL_STREAM& control) {
  control.stopping.store(true);
  core_queue_shutdown(&control.rfiQueue);
  core_queue_shutdown(&control.fecQueue);
  core_queue_set_draining(&control.asyncQueue);
  core_event_set(&control.idrEvent);
  if (control.tcp != CORE_INVALID_SOCKET) core_socket_shutdown(control.tcp);
  struct Entry {
    CORE_THREAD* thread;
    bool* started;
  } threads[] = {{&control.lossThread, &control.lossStarted},
                 {&control.idrThread, &control.idrStarted},
                 {&control.receiveThread, &control.receiveStarted},
                 {&control.asyncThread, &control.asyncStarted},
                 {&control.rfiThread, &control.rfiStarted}};
  for (auto& t : threads) {
    if (*t.started) core_thread_interrupt(t.thread);
  }
  for (auto& t : threads) {
    if (*t.started) {
      core_thread_join(t.thread);
      *t.started = false;
    }
  }
}

bool start_thread(CORE_CONTROL_STREAM& control, const char* name, CORE_THREAD_ENTRY entry, CORE_THREAD* thread,
                  bool* started) {
  if (core_thread_create(name, entry, &control, thread) != 0) {
    return false;
  }
  *started = true;
  return true;
}

}  // namespace

int core_control_init(CORE_CONTROL_STREAM* stream) {
  return core_control_init_with_clock(stream, core_clock());
}

int core_control_init_with_clock(CORE_CONTROL_STREAM* stream, const base::Clock& clock) {
  CORE_CONTROL_STREAM& control = *stream;
  control.clock = &clock;
  control.stopping.store(false);
  core_event_create(&control.idrEvent);
  core_queue_init(&control.rfiQueue, 20);
  core_queue_init(&control.fecQueue, 8);
  core_queue_init(&control.asyncQueue, 30);
  core_mutex_init(&control.sendLock);
  const CORE_HOST_VERSION* v = control.connection.version;
  CORE_CONTROL_GENERATION generation = core_control_generation(v);
  control.tables = core_control_tables(generation);
  control.encrypted = core_version_at_least(v, 7, 1, 431);
  control.directIdr = generation == CORE_GEN_3 || generation == CORE_GEN_4 || generation == CORE_GEN_7E;
  control.periodicPing = core_version_at_least(v, 7, 1, 415);
  control.lastSeenFrame.store(0);
  control.firstFrameTimeMs = 0;
  control.windowStartMs = 0;
  control.framesExpected = 0;
  control.framesReceived.store(0);
  control.previousLoss = 0;
  control.status = CORE_CONN_STATUS_OKAY;
  control.lastGoodFrame.store(0);
  control.disconnectPending.store(false);
  control.interceptInstalled.store(false);
  control.sequence = 0;
  control.encryptCipher = core_cipher_create();
  control.decryptCipher = core_cipher_create();
  core_control_receiver_init(&control.receiver, control.tables, control.encrypted, is_alternative(control),
                             control.connection.rtsp->encryptionEnabled, control.connection.key, control.decryptCipher);
  control.hdrEnabled.store(0);
  std::memset(&control.hdrMetadata, 0, sizeof(control.hdrMetadata));
  control.host = nullptr;
  control.peer = nullptr;
  control.tcp = CORE_INVALID_SOCKET;
  control.receiveStarted = control.lossStarted = control.idrStarted = control.asyncStarted = control.rfiStarted = false;
  control.ready.store(true);
  return 0;
}

int core_control_start(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  const uint16_t port = control.connection.rtsp->controlPort;
  // The sends read the negotiated encryption when they run; the receiver must agree with them.
  control.receiver.encryptionEnabled = control.connection.rtsp->encryptionEnabled;
  if (uses_enet(control)) {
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
    control.host = enet_host_create(bindAddress, 1, 48, 0, 0);
    if (control.host == nullptr) {
      return -1;
    }
    control.host->intercept = disconnect_intercept;
    control.interceptInstalled.store(true);
    control.peer = enet_host_connect(control.host, &remote, 48, control.connection.rtsp->controlConnectData);
    if (control.peer == nullptr) {
      enet_host_destroy(control.host);
      control.host = nullptr;
      return -1;
    }
    control.peer->data = &control;  // how the disconnect intercept finds the stream
    ENetEvent event;
    core_set_last_socket_error(0);
    int rc = core_enet_service_with_timeout(control.host, &event, 10000, control.connection.stopping);
    int error = 0;
    if (rc < 0) {
      error = socket_error_or_minus_one();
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
    enet_peer_timeout(control.peer, 2, 10000, 10000);
    if (control.encrypted && (control.connection.rtsp->encryptionEnabled & CORE_ENCRYPTION_CONTROL) == 0) {
      // The host did not negotiate the 12-byte form; its older one is all it speaks.
      core_log(
          "Control stream encryption uses the host's 16-byte IV form: only the low byte of the sequence "
          "number varies, so IVs repeat every 256 messages\n");
    }
  } else {
    control.tcp = core_connect_tcp_socket(control.connection.remoteAddress, *control.connection.remoteAddressLength,
                                          CORE_CONTROL_TCP_PORT, 10, control.connection.stopping);
    if (control.tcp == CORE_INVALID_SOCKET) {
      return socket_error_or_minus_one();
    }
    core_enable_no_delay(control.tcp);
  }

  int error = 0;
  if (!start_thread(control, "ControlRecv", receive_thread, &control.receiveThread, &control.receiveStarted)) {
    error = -1;
  } else if (!transact(control, control.tables->types[CORE_MSG_START_A], control.tables->startALength,
                       control.tables->startAPayload, 0)) {
    error = socket_error_or_minus_one();
    core_log("Start A failed: %d\n", error);
  } else if (!transact(control, control.tables->types[CORE_MSG_START_B], control.tables->startBLength,
                       control.tables->startBPayload, 0)) {
    error = socket_error_or_minus_one();
    core_log("Start B failed: %d\n", error);
  } else if (!start_thread(control, "LossStats", loss_thread, &control.lossThread, &control.lossStarted) ||
             !start_thread(control, "ReqIdrFrame", idr_thread, &control.idrThread, &control.idrStarted) ||
             !start_thread(control, "CtrlAsyncCb", async_thread, &control.asyncThread, &control.asyncStarted) ||
             (control.connection.rfiEnabled &&
              !start_thread(control, "InvRefFrames", rfi_thread, &control.rfiThread, &control.rfiStarted))) {
    error = -1;
  }
  if (error != 0) {
    stop_threads(control);
    close_transport(control);
    return error;
  }
  return 0;
}

int core_control_stop(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  stop_threads(control);
  if (control.receiver.replayDrops != 0) {
    core_log("Discarded %u repeated or outdated control packets\n", control.receiver.replayDrops);
  }
  if (control.peer != nullptr && control.host != nullptr) {
    core_enet_graceful_disconnect(control.host, control.peer, 2000);
    control.peer = nullptr;
  }
  close_transport(control);
  return 0;
}

void core_control_destroy(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  control.ready.store(false);
  core_cipher_destroy(control.encryptCipher);
  core_cipher_destroy(control.decryptCipher);
  control.encryptCipher = control.decryptCipher = nullptr;
  core_event_destroy(&control.idrEvent);
  delete_entries<RfiRequest>(core_queue_destroy(&control.rfiQueue));
  delete_entries<FecStatus>(core_queue_destroy(&control.fecQueue));
  delete_entries<AsyncCallback>(core_queue_destroy(&control.asyncQueue));
  core_mutex_destroy(&control.sendLock);
}

void core_control_request_idr(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  delete_entries<RfiRequest>(core_queue_take_all(&control.rfiQueue));
  core_event_set(&control.idrEvent);
}

void core_control_queue_rfi_range(CORE_CONTROL_STREAM* stream, uint32_t firstFrame, uint32_t lastFrame) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  if (!control.connection.rfiEnabled) {
    core_control_request_idr(stream);
    return;
  }
  auto request = std::make_unique<RfiRequest>();
  request->firstFrame = firstFrame;
  request->lastFrame = lastFrame;
  request->kind = 1;
  int rc = offer(&control.rfiQueue, std::move(request));
  if (rc != CORE_QUEUE_OK) {
    if (rc == CORE_QUEUE_FULL) {
      core_log("RFI range list reached maximum size limit\n");
    }
    core_control_request_idr(stream);
  }
}

void core_control_queue_ltr_ack(CORE_CONTROL_STREAM* stream, uint32_t frame, bool acknowledge) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  control.lastGoodFrame.store(frame);
  control.framesReceived.fetch_add(1);
  if (!acknowledge || !is_alternative(control) || !control.connection.rfiEnabled) {
    return;
  }
  auto request = std::make_unique<RfiRequest>();
  request->firstFrame = frame;
  request->kind = 0;
  if (offer(&control.rfiQueue, std::move(request)) != CORE_QUEUE_OK) {
    core_log("Couldn't queue LTR ACK because the list has reached maximum size limit\n");
    core_control_request_idr(stream);
  }
}

void core_control_queue_frame_fec_status(CORE_CONTROL_STREAM* stream, const uint8_t* status) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  if (!is_alternative(control)) {
    return;
  }
  auto entry = std::make_unique<FecStatus>();
  std::memcpy(entry->bytes, status, CORE_FRAME_FEC_STATUS_LENGTH);
  offer(&control.fecQueue, std::move(entry));
}

void core_control_update_connection_status(CORE_CONTROL_STREAM* stream, uint32_t frame) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  uint64_t now = control.clock->now_ms();
  uint32_t previous = control.lastSeenFrame.load();
  if (control.firstFrameTimeMs == 0 && previous == 0) {
    control.lastSeenFrame.store(frame);
    control.firstFrameTimeMs = now != 0 ? now : 1;
    return;
  }
  if (now - control.firstFrameTimeMs < 3000) {
    control.lastSeenFrame.store(frame);
    return;
  }
  if (control.windowStartMs != 0 && now - control.windowStartMs < 3000) {
    control.framesExpected += frame - previous;
    control.lastSeenFrame.store(frame);
    return;
  }
  if (control.framesExpected > 0) {
    uint32_t received = control.framesReceived.load();
    uint32_t receivedPercent = static_cast<uint32_t>(static_cast<uint64_t>(received) * 100 / control.framesExpected);
    uint32_t loss = receivedPercent >= 100 ? 0 : 100 - receivedPercent;
    if (control.status == CORE_CONN_STATUS_OKAY) {
      if (receivedPercent < 71 || (receivedPercent <= 85 && control.previousLoss >= 15)) {
        control.status = CORE_CONN_STATUS_POOR;
        control.connection.listener->onQualityChange(CORE_CONN_STATUS_POOR);
      }
    } else if (receivedPercent >= 95) {
      control.status = CORE_CONN_STATUS_OKAY;
      control.connection.listener->onQualityChange(CORE_CONN_STATUS_OKAY);
    }
    control.previousLoss = loss;
  }
  control.windowStartMs = now;
  control.framesReceived.store(0);
  control.framesExpected = frame - previous;
  control.lastSeenFrame.store(frame);
}

int core_control_send_input(CORE_CONTROL_STREAM* stream, const uint8_t* data, int16_t length, uint8_t channel,
                            uint32_t flags, bool moreToCome) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!uses_enet(control) || control.tables == nullptr) {
    return -1;
  }
  return send_enet(control, control.tables->types[CORE_MSG_INPUT_DATA], length, data, channel, flags, moreToCome) ? 0
                                                                                                                  : -1;
}

void core_control_flush(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!uses_enet(control) || control.host == nullptr) {
    return;
  }
  core_mutex_lock(&control.sendLock);
  enet_host_flush(control.host);
  core_mutex_unlock(&control.sendLock);
}

bool core_control_estimated_rtt(CORE_CONTROL_STREAM* stream, uint32_t* rtt, uint32_t* variance) {
  CORE_CONTROL_STREAM& control = *stream;
  ENetPeer* peer = control.peer;
  if (peer == nullptr || peer->state != ENET_PEER_STATE_CONNECTED) {
    return false;
  }
  if (rtt != nullptr) *rtt = peer->roundTripTime;
  if (variance != nullptr) *variance = peer->roundTripTimeVariance;
  return true;
}

uint8_t core_control_hdr_enabled(const CORE_CONTROL_STREAM* stream) {
  return stream->hdrEnabled.load();
}

bool core_control_hdr_metadata(CORE_CONTROL_STREAM* stream, CORE_HDR_METADATA* metadata) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!is_alternative(control) || control.hdrEnabled.load() == 0) {
    return false;
  }
  core_mutex_lock(&control.sendLock);
  *metadata = control.hdrMetadata;
  core_mutex_unlock(&control.sendLock);
  return true;
}
