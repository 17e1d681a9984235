// The input stream: its queues, the "InputSend" thread, encryption and transport.
#include "input_stream.h"
#include "connection.h"
#include "input_packets.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

namespace {

// A send to a host that stopped reading must not hold the stop up for ever.
constexpr int kTcpSendTimeoutSeconds = 10;

// Turns a socket failure whose error code reads 0 into -1. core_input_start returns this value as
// its own result, where 0 means success, so a failure must never come out as 0.
int socket_error_or_minus_one() {
  int error = core_last_socket_error();
  return error != 0 ? error : -1;
}

bool more_queued(CORE_INPUT_STREAM* in) {
  return core_queue_count(&in->packets) > 0;
}

// Motion and positions go out at most once per millisecond; a packet that comes sooner first
// lets the reliable-UDP layer send what it holds.
void pace(CORE_INPUT_STREAM& in) {
  // Both callers pace before they take the input lock, so senders are not held up by the sleep,
  // and motion or a position that arrives meanwhile still goes into the packet about to be sent.
  if (core_time_ms() - in.lastPacedMs < 1) {
    in.connection.control->flush();
    core_sleep_ms(1);
  }
  in.lastPacedMs = core_time_ms();
}

// Limits an accumulated total to what one 16-bit field can carry: 40000 becomes 32767, while
// -32768 still fits and passes unchanged. What is cut off stays in the total for the next packet.
int16_t cut_axis(int32_t value) {
  if (value >= 32768) return 32767;
  if (value <= -32769) return -32768;
  return static_cast<int16_t>(value);
}

// Sends the motion gathered so far, not what the record held when it was queued. One record serves
// for several packets when a total exceeds 16 bits: with moveX at 40000 the loop sends 32767, then
// 7233.
bool send_motion(CORE_INPUT_STREAM& in, CORE_INPUT_PACKET* packet) {
  pace(in);
  bool ok = true;
  core_mutex_lock(&in.lock);
  while (in.moveX != 0 || in.moveY != 0) {
    int16_t dx = cut_axis(in.moveX);
    int16_t dy = cut_axis(in.moveY);
    bool cut = dx != in.moveX || dy != in.moveY;
    // Subtracted under the lock and before the send, so motion added while the lock is free is
    // kept and picked up by the next round. After a failed send this share is not put back.
    in.moveX -= dx;
    in.moveY -= dy;
    core_input_set_move_body(packet, dx, dy);
    core_mutex_unlock(&in.lock);
    // A cut total means that another packet follows at once, so more is announced even when the
    // queue is empty.
    ok = core_input_send_packet(&in, packet, cut || more_queued(&in));
    core_mutex_lock(&in.lock);
    if (!ok) break;
  }
  // Cleared under the same hold of the lock that found both totals at zero. Motion added under the
  // lock is therefore either seen by the loop or finds the flag already down.
  in.moveQueued = false;
  core_mutex_unlock(&in.lock);
  return ok;
}

bool send_position(CORE_INPUT_STREAM& in, CORE_INPUT_PACKET* packet) {
  pace(in);
  core_mutex_lock(&in.lock);
  // Fills the whole record anew from the latest position, so positions that were overwritten while
  // the record waited are never sent.
  core_input_fill_mouse_position(packet, static_cast<int16_t>(in.positionX), static_cast<int16_t>(in.positionY),
                                 static_cast<int16_t>(in.positionWidth), static_cast<int16_t>(in.positionHeight));
  // Lowered before the lock is released: a position stored after this point is not in this packet
  // and needs a record of its own.
  in.positionQueued = false;
  core_mutex_unlock(&in.lock);
  return core_input_send_packet(&in, packet, more_queued(&in));
}

bool send_controller(CORE_INPUT_STREAM& in, CORE_INPUT_PACKET* packet) {
  core_mutex_lock(&in.lock);
  uint16_t number = core_input_controller_number(packet);
  // The slot is emptied only if it still points to this record; it may already hold a later one
  // for the same controller. Emptying it before the send keeps others from changing a record that
  // is being sent or recycled. The range check guards the array, as the number is read from the
  // wire bytes.
  if (number < CORE_INPUT_CONTROLLERS && in.pendingController[number] == packet) {
    in.pendingController[number] = nullptr;
  }
  core_mutex_unlock(&in.lock);
  return core_input_send_packet(&in, packet, more_queued(&in));
}

// Takes one record at a time and owns it until it is recycled. The loop ends on an interrupt, when
// the queue yields nothing more, or after the first failed send.
void input_send_thread(void* context) {
  CORE_INPUT_STREAM& in = *static_cast<CORE_INPUT_STREAM*>(context);
  while (!core_thread_is_interrupted(&in.thread)) {
    void* data = nullptr;
    if (core_queue_wait(&in.packets, &data) != CORE_QUEUE_OK) {
      break;
    }
    auto* packet = static_cast<CORE_INPUT_PACKET*>(data);
    bool ok;
    switch (core_input_kind(packet, in.connection.version)) {
      case CORE_INPUT_KIND_MOVE: ok = send_motion(in, packet); break;
      case CORE_INPUT_KIND_POSITION: ok = send_position(in, packet); break;
      case CORE_INPUT_KIND_MULTI_CONTROLLER: ok = send_controller(in, packet); break;
      default: ok = core_input_send_packet(&in, packet, more_queued(&in)); break;
    }
    // Done before the result is looked at, so the record of a failed send is returned too.
    core_input_recycle(&in, packet);
    if (!ok) {
      break;
    }
  }
}

void log_weak_form_once(CORE_INPUT_STREAM& in) {
  // Needs no lock, because only the sending thread gets here while the stream runs. The
  // initialisation lowers the flag again.
  if (in.weakFormLogged) {
    return;
  }
  in.weakFormLogged = true;
  if (in.crypt == CORE_INPUT_CRYPT_GCM) {
    core_log(
        "Input: WARNING: this host generation requires AES-GCM input encryption with a running IV that "
        "repeats between short messages; input is only weakly protected\n");
  } else {
    core_log(
        "Input: WARNING: this host generation requires AES-CBC input encryption chained from a fixed IV; "
        "input is only weakly protected\n");
  }
}

void delete_packets(CORE_QUEUE_ENTRY* entry) {
  while (entry != nullptr) {
    // The link lies inside the packet that is deleted next, so its successor must be read first.
    CORE_QUEUE_ENTRY* next = entry->next;
    delete static_cast<CORE_INPUT_PACKET*>(entry->data);
    entry = next;
  }
}

void close_tcp(CORE_INPUT_STREAM& in) {
  if (in.tcp != CORE_INVALID_SOCKET) {
    // Resetting the handle afterwards makes a second call do nothing.
    core_socket_shutdown(in.tcp);
    core_socket_close(in.tcp);
    in.tcp = CORE_INVALID_SOCKET;
  }
}

}  // namespace

// The caller owns the record until it queues or recycles it. A reused record still holds its old
// bytes; the fillers clear them.
int core_input_take_record(CORE_INPUT_STREAM* stream, CORE_INPUT_PACKET** packet) {
  CORE_INPUT_STREAM& in = *stream;
  void* data = nullptr;
  int rc = core_queue_poll(&in.freeList, &data);
  if (rc == CORE_QUEUE_OK) {
    *packet = static_cast<CORE_INPUT_PACKET*>(data);
    return 0;
  }
  if (rc == CORE_QUEUE_SHUTDOWN) {
    return -1;
  }
  *packet = new CORE_INPUT_PACKET;
  return 0;
}

void core_input_recycle(CORE_INPUT_STREAM* stream, CORE_INPUT_PACKET* packet) {
  CORE_INPUT_STREAM& in = *stream;
  if (core_queue_offer(&in.freeList, packet, &packet->link) != CORE_QUEUE_OK) {
    delete packet;
  }
}

int core_input_queue(CORE_INPUT_STREAM* stream, CORE_INPUT_PACKET* packet) {
  CORE_INPUT_STREAM& in = *stream;
  int rc = core_queue_offer(&in.packets, packet, &packet->link);
  if (rc != CORE_QUEUE_OK) {
    core_log("Input queue reached maximum size limit\n");
    // The record may be deleted here, so a caller must not touch it after a refusal.
    core_input_recycle(&in, packet);
  }
  return rc;
}

// Each failure ends the connection with a code before false is returned, and that false ends the
// sending thread. Encryption goes into a local buffer, so the record keeps its plain bytes.
bool core_input_send_packet(CORE_INPUT_STREAM* stream, CORE_INPUT_PACKET* packet, bool moreToCome) {
  CORE_INPUT_STREAM& in = *stream;
  const uint8_t* message = packet->wire;
  int length = core_input_wire_length(packet);
  uint8_t encrypted[CORE_INPUT_MAX_MESSAGE];
  if (in.crypt != CORE_INPUT_CRYPT_PLAIN) {
    log_weak_form_once(in);
    length = core_input_encrypt(in.crypt, in.cipher, in.connection.key, in.runningIv, packet->wire, length, encrypted);
    if (length < 0) {
      core_log("Input: Encryption failed: %d\n", -1);
      in.connection.end->terminated(-1);
      return false;
    }
    message = encrypted;
  }

  // Loaded once, so the test and the call see the same sink. A sink takes precedence over both
  // transports.
  CORE_INPUT_SINK sink = in.sink.load();
  if (sink == nullptr && in.connection.version->major <= 4) {
    if (core_tcp_send_all(in.tcp, reinterpret_cast<const char*>(message), length) <= 0) {
      int error = socket_error_or_minus_one();
      core_log("Input: send() failed: %d\n", error);
      in.connection.end->terminated(error);
      return false;
    }
    return true;
  }
  int rc = sink != nullptr ? sink(message, length, packet->channel, packet->flags, moreToCome)
                           : in.connection.control->send(message, length, packet->channel, packet->flags, moreToCome);
  if (rc < 0) {
    core_log("Input: sending on the control stream failed: %d\n", rc);
    in.connection.end->terminated(rc);
    return false;
  }
  return true;
}

int core_input_init(CORE_INPUT_STREAM* stream) {
  CORE_INPUT_STREAM& in = *stream;
  if (in.initialised.load()) {
    // A repeated initialisation first undoes the earlier one, which also joins a thread that is
    // still running.
    core_input_destroy(stream);
  }
  const CORE_HOST_VERSION* version = in.connection.version;
  // A copy, since the GCM form overwrites the running IV while the connection's own IV stays as it
  // was.
  std::memcpy(in.runningIv, in.connection.iv, sizeof(in.runningIv));
  core_queue_init(&in.packets, CORE_INPUT_QUEUE_CAPACITY);
  core_queue_init(&in.freeList, CORE_INPUT_QUEUE_CAPACITY);
  // A context that cannot be had fails the first encryption, which ends the stream.
  in.cipher = core_cipher_create();
  in.controlCarriesInput = core_version_at_least(version, 7, 1, 431);
  in.wholeNotchWheel = core_version_at_least(version, 7, 1, 409) && !core_is_alternative_host(version);
  in.crypt = core_input_crypt_form(version);
  in.weakFormLogged = false;
  in.lastPacedMs = 0;
  in.tcp = CORE_INVALID_SOCKET;
  in.moveX = in.moveY = 0;
  in.moveQueued = false;
  in.positionX = in.positionY = in.positionWidth = in.positionHeight = 0;
  in.positionQueued = false;
  for (auto& pending : in.pendingController) pending = nullptr;
  in.wheel = 0;
  core_mutex_init(&in.lock);
  in.started.store(false);
  // Raised last, because start, stop and destroy take this flag as proof that queues and lock
  // exist.
  in.initialised.store(true);
  return 0;
}

int core_input_start(CORE_INPUT_STREAM* stream) {
  CORE_INPUT_STREAM& in = *stream;
  if (!in.initialised.load()) {
    return -1;
  }
  if (in.connection.version->major <= 4) {
    in.tcp = core_connect_tcp_socket(in.connection.remoteAddress, *in.connection.remoteAddressLength,
                                     CORE_INPUT_TCP_PORT, 10, in.connection.stopping);
    if (in.tcp == CORE_INVALID_SOCKET) {
      return socket_error_or_minus_one();
    }
    if (core_enable_no_delay(in.tcp) != 0) {
      int error = socket_error_or_minus_one();
      close_tcp(in);
      return error;
    }
    timeval limit{kTcpSendTimeoutSeconds, 0};
    setsockopt(in.tcp, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  }
  // The socket is set up before the thread exists, because the thread sends on it without checking
  // it.
  int rc = core_thread_create("InputSend", input_send_thread, stream, &in.thread);
  if (rc != 0) {
    close_tcp(in);
    return rc;
  }
  in.started.store(true);
  if (core_version_at_least(in.connection.version, 7, 1, 0)) {
    CORE_INPUT_PACKET* packet = nullptr;
    // A start packet that cannot be had or queued does not fail the start.
    if (core_input_take_record(stream, &packet) == 0) {
      core_input_fill_start(packet);
      core_input_queue(stream, packet);
    }
  }
  return 0;
}

void core_input_stop(CORE_INPUT_STREAM* stream) {
  CORE_INPUT_STREAM& in = *stream;
  if (!in.initialised.load()) {
    return;
  }
  in.started.store(false);
  // Shut first, so core_input_take_record answers -1 and no new records are handed out while the
  // rest drains.
  core_queue_shutdown(&in.freeList);
  // What is queued still goes out; then the thread ends.
  core_queue_set_draining(&in.packets);
  core_thread_join(&in.thread);
  // Only after the join, since the thread may use the socket up to its last packet.
  close_tcp(in);
}

void core_input_destroy(CORE_INPUT_STREAM* stream) {
  CORE_INPUT_STREAM& in = *stream;
  if (!in.initialised.load()) {
    return;
  }
  if (in.thread.started) {
    // The thread must be gone before the queues, cipher and lock it uses are torn down.
    core_input_stop(stream);
  }
  in.started.store(false);
  delete_packets(core_queue_destroy(&in.packets));
  delete_packets(core_queue_destroy(&in.freeList));
  core_cipher_destroy(in.cipher);
  in.cipher = nullptr;
  // These may point to packets just deleted with the queue.
  for (auto& pending : in.pendingController) pending = nullptr;
  core_mutex_destroy(&in.lock);
  in.initialised.store(false);
}
