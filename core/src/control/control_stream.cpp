// The control stream of the connection: its set-up, start and stop, and the requests the other
// units queue on it.
#include "control_stream.h"
#include "connection.h"
#include "connection_status.h"
#include "control_messages.h"
#include "control_receive.h"
#include "control_threads.h"
#include "control_transport.h"
#include "core_clock.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <cstring>
#include <memory>
#include <utility>

namespace {

bool is_alternative(const CORE_CONTROL_STREAM& control) {
  return core_is_alternative_host(control.connection.version);
}

}  // namespace

int core_control_init(CORE_CONTROL_STREAM* stream) {
  return core_control_init_with_clock(stream, core_clock());
}

// The connection view must be bound before this runs: the version, the RTSP results and the key
// are read here. Everything is built before ready turns true at the end, because the queueing
// calls from other threads test that flag alone before they touch the queues and the event.
int core_control_init_with_clock(CORE_CONTROL_STREAM* stream, const base::Clock& clock) {
  CORE_CONTROL_STREAM& control = *stream;
  control.clock = &clock;
  core_event_create(&control.idrEvent);
  core_queue_init(&control.rfiQueue, CORE_CONTROL_RFI_QUEUE_LENGTH);
  core_queue_init(&control.fecQueue, CORE_CONTROL_FEC_QUEUE_LENGTH);
  core_queue_init(&control.asyncQueue, CORE_CONTROL_ASYNC_QUEUE_LENGTH);
  core_mutex_init(&control.sendLock);
  const CORE_HOST_VERSION* v = control.connection.version;
  CORE_CONTROL_GENERATION generation = core_control_generation(v);
  control.tables = core_control_tables(generation);
  control.encrypted = core_version_at_least(v, 7, 1, 431);
  // Chooses how the key-frame thread asks: true makes it send the Start A message again, false
  // makes it invalidate a range of recent frames.
  control.directIdr = generation == CORE_GEN_3 || generation == CORE_GEN_4 || generation == CORE_GEN_7E;
  control.periodicPing = core_version_at_least(v, 7, 1, 415);
  core_connection_status_reset(&control.connectionStatus);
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
  // Cleared so that stopping after a partly failed start joins just the threads that were really
  // created.
  control.receiveStarted = control.lossStarted = control.idrStarted = control.asyncStarted = control.rfiStarted = false;
  control.ready.store(true);
  return 0;
}

int core_control_start(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  // The sends read the negotiated encryption when they run; the receiver must agree with them.
  control.receiver.encryptionEnabled = control.connection.rtsp->encryptionEnabled;
  // A failure here returns directly, since no thread is running yet and the clean-up below is not
  // needed.
  int error = core_control_transport_open(control);
  if (error != 0) {
    return error;
  }
  if (core_control_uses_enet(control) && control.encrypted &&
      (control.connection.rtsp->encryptionEnabled & CORE_ENCRYPTION_CONTROL) == 0) {
    // The host did not negotiate the 12-byte form; its older one is all it speaks.
    core_log(
        "Control stream encryption uses the host's 16-byte IV form: only the low byte of the sequence "
        "number varies, so IVs repeat every 256 messages\n");
  }

  const CORE_CONTROL_TABLES& t = *control.tables;
  // The first step that fails sets the error and skips the rest. The receive thread has to run
  // before Start A, and the other threads wait until both start messages went through, so none of
  // their traffic comes ahead of these.
  if (!core_control_start_receive_thread(control)) {
    error = -1;
  } else if (!core_control_transact(control, nullptr, t.types[CORE_MSG_START_A], t.startALength, t.startAPayload, 0)) {
    error = core_control_socket_error();
    core_log("Start A failed: %d\n", error);
  } else if (!core_control_transact(control, nullptr, t.types[CORE_MSG_START_B], t.startBLength, t.startBPayload, 0)) {
    error = core_control_socket_error();
    core_log("Start B failed: %d\n", error);
  } else if (!core_control_start_other_threads(control)) {
    error = -1;
  }
  // Threads are joined before the transport closes, because they use its peer or socket until they
  // end. The started flags make this work whichever step failed.
  if (error != 0) {
    core_control_stop_threads(control);
    core_control_transport_close(control);
    return error;
  }
  return 0;
}

int core_control_stop(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  core_control_stop_threads(control);
  // The counter is a plain field of the receiver, which the receive thread works on. It can be
  // read without a lock here since that thread has been joined.
  if (control.receiver.replayDrops != 0) {
    core_log("Discarded %u repeated or outdated control packets\n", control.receiver.replayDrops);
  }
  core_control_transport_leave(control);
  return 0;
}

// Call this after the threads were stopped: it frees the ciphers, queues and lock they use.
// Clearing ready first turns new requests away, but a call already past that check is not waited
// for, so the requesting threads must be finished too.
void core_control_destroy(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  control.ready.store(false);
  core_cipher_destroy(control.encryptCipher);
  core_cipher_destroy(control.decryptCipher);
  control.encryptCipher = control.decryptCipher = nullptr;
  core_event_destroy(&control.idrEvent);
  core_control_destroy_queues(control);
  core_mutex_destroy(&control.sendLock);
}

void core_control_request_idr(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  // A key frame makes the waiting invalidations and acknowledgements pointless, so they are
  // deleted. The event is a flag and not a counter: several requests made before the key-frame
  // thread wakes lead to one message.
  core_control_delete_entries<CORE_CONTROL_RFI_REQUEST>(core_queue_take_all(&control.rfiQueue));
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
  auto request = std::make_unique<CORE_CONTROL_RFI_REQUEST>();
  request->firstFrame = firstFrame;
  request->lastFrame = lastFrame;
  request->kind = 1;
  // With 20 requests waiting, the next one is refused and a key frame is requested in its place.
  // That request also empties the list, so later ranges find room again. Any other refusal takes
  // the same way without the log line.
  int rc = core_control_offer(&control.rfiQueue, std::move(request));
  if (rc != CORE_QUEUE_OK) {
    if (rc == CORE_QUEUE_FULL) {
      core_log("RFI range list reached maximum size limit\n");
    }
    core_control_request_idr(stream);
  }
}

// Call this once for each received frame, whether or not it is to be acknowledged: the count feeds
// the connection-status judgement and the frame number goes into the loss statistics. The
// acknowledgement is the optional part.
void core_control_queue_ltr_ack(CORE_CONTROL_STREAM* stream, uint32_t frame, bool acknowledge) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  control.lastGoodFrame.store(frame);
  control.connectionStatus.framesReceived.fetch_add(1);
  if (!acknowledge || !is_alternative(control) || !control.connection.rfiEnabled) {
    return;
  }
  auto request = std::make_unique<CORE_CONTROL_RFI_REQUEST>();
  // The last frame is left alone, as the sending thread reads just the first one for this kind.
  request->firstFrame = frame;
  request->kind = 0;
  if (core_control_offer(&control.rfiQueue, std::move(request)) != CORE_QUEUE_OK) {
    core_log("Couldn't queue LTR ACK because the list has reached maximum size limit\n");
    core_control_request_idr(stream);
  }
}

// The caller must pass at least CORE_FRAME_FEC_STATUS_LENGTH bytes. They are copied, so its buffer
// can be reused on return.
void core_control_queue_frame_fec_status(CORE_CONTROL_STREAM* stream, const uint8_t* status) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  if (!is_alternative(control)) {
    return;
  }
  auto entry = std::make_unique<CORE_CONTROL_FEC_STATUS>();
  std::memcpy(entry->bytes, status, CORE_FRAME_FEC_STATUS_LENGTH);
  // The result is ignored: when 8 reports already wait, the new one is dropped without harm to the
  // stream.
  core_control_offer(&control.fecQueue, std::move(entry));
}

void core_control_update_connection_status(CORE_CONTROL_STREAM* stream, uint32_t frame) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!control.ready.load()) {
    return;
  }
  // With a first frame at 10000 ms, the first window opens at the first call from 13000 ms and is
  // judged from 16000 ms. If 180 frames were expected and 120 received, that is 66 %, below 71 %,
  // so the status turns poor. Most of the judgement's fields are plain, so calls must come from
  // one thread.
  const int changed = core_connection_status_update(&control.connectionStatus, frame, control.clock->now_ms());
  if (changed >= 0) {
    control.connection.listener->onQualityChange(changed);
  }
}

// Sends on the caller's own thread instead of queueing, and returns -1 on a TCP stream or when the
// message tables are not set.
int core_control_send_input(CORE_CONTROL_STREAM* stream, const uint8_t* data, int16_t length, uint8_t channel,
                            uint32_t flags, bool moreToCome) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!core_control_uses_enet(control) || control.tables == nullptr) {
    return -1;
  }
  return core_control_send_enet(control, control.tables->types[CORE_MSG_INPUT_DATA], length, data, channel, flags,
                                moreToCome)
             ? 0
             : -1;
}

void core_control_flush(CORE_CONTROL_STREAM* stream) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!core_control_uses_enet(control)) {
    return;
  }
  core_control_transport_flush(control);
}

bool core_control_estimated_rtt(CORE_CONTROL_STREAM* stream, uint32_t* rtt, uint32_t* variance) {
  return core_control_transport_rtt(*stream, rtt, variance);
}

uint8_t core_control_hdr_enabled(const CORE_CONTROL_STREAM* stream) {
  return stream->hdrEnabled.load();
}

bool core_control_hdr_metadata(CORE_CONTROL_STREAM* stream, CORE_HDR_METADATA* metadata) {
  CORE_CONTROL_STREAM& control = *stream;
  if (!is_alternative(control) || control.hdrEnabled.load() == 0) {
    return false;
  }
  // The receive thread replaces the metadata under this same lock. Copying without it could mix
  // fields of the old and the new set.
  core_mutex_lock(&control.sendLock);
  *metadata = control.hdrMetadata;
  core_mutex_unlock(&control.sendLock);
  return true;
}
