// The control stream's five threads, their start and their stop.
#include "control_threads.h"
#include "connection.h"
#include "control_messages.h"
#include "control_receive.h"
#include "control_transport.h"
#include "platform.h"
#include "queue_buffer_cipher.h"

#include <memory>
#include <utility>

namespace {

// The loss thread's rounds: the periodic ping with the frame FEC status, or the loss statistics
// of the hosts before it.
constexpr int kPingIntervalMs = 100;
// Slept after each send, so at most 20 statistics messages go out per second.
constexpr int kLossStatsIntervalMs = 50;
// A key-frame request by invalidation covers the frames up to the newest seen, this many back.
constexpr uint32_t kIdrInvalidationFrames = 32;
// The channel of the key-frame and reference-frame requests on the reliable-UDP peer.
constexpr uint8_t kRequestChannel = 1;

// Tells which member of the callback's union is filled. ASYNC_HDR fills none, because its state is
// kept in the stream.
enum AsyncKind {
  ASYNC_RUMBLE = 6,
  ASYNC_HDR = 8,
  ASYNC_TRIGGER_RUMBLE = 9,
  ASYNC_MOTION = 10,
  ASYNC_LED = 11,
  ASYNC_TRIGGERS = 12
};

// One listener call on its way from the receive thread to the callback thread. The queue links
// records through the entry inside them, so a record must stay alive while it is queued.
struct AsyncCallback {
  CORE_QUEUE_ENTRY entry;
  int kind;
  // Kept outside the union so that records can be compared by controller without looking at their
  // kind's own data.
  uint16_t controller;
  union {
    CORE_CONTROL_RUMBLE rumble;
    CORE_CONTROL_TRIGGER_RUMBLE triggerRumble;
    CORE_CONTROL_MOTION_REQUEST motion;
    CORE_CONTROL_LED led;
    CORE_CONTROL_ADAPTIVE_TRIGGERS triggers;
  } data;
};

// Takes back a record the queue handed out.
template <typename Record>
std::unique_ptr<Record> adopt(void* data) {
  // The cast is unchecked. It holds because each queue carries a single record type, and the
  // caller must name that type.
  return std::unique_ptr<Record>(static_cast<Record*>(data));
}

bool is_alternative(const CORE_CONTROL_STREAM& control) {
  return core_is_alternative_host(control.connection.version);
}

void terminate_with_socket_error(const CORE_CONTROL_STREAM& control) {
  control.connection.end->terminated(core_control_socket_error());
}

// Acts on one message of the host; true when the host ended the stream with it.
bool act_on(CORE_CONTROL_STREAM& control, const CORE_CONTROL_EVENT& event) {
  if (event.message == CORE_MSG_TERMINATION) {
    // The host's reason is reported before the peer is cut: a sender on another thread that then
    // fails on the cut peer must not report its failure first.
    control.connection.end->terminated(event.data.termination.code);
    core_control_transport_cut(control);
    return true;
  }
  // Built before the message is known to need it. For other messages the default branch returns
  // and the record is freed on the way out.
  auto callback = std::make_unique<AsyncCallback>();
  callback->controller = event.controller;
  switch (event.message) {
    case CORE_MSG_RUMBLE:
      callback->kind = ASYNC_RUMBLE;
      callback->data.rumble = event.data.rumble;
      break;
    case CORE_MSG_HDR_MODE:
      // Metadata is stored before the enabled flag, so a reader that sees HDR newly switched on
      // also finds the metadata sent with it. A message without metadata leaves the earlier set in
      // place.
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
  // Listener calls are handed to another thread so that a slow listener does not hold up the
  // reading of packets. When 30 are waiting, a further one is dropped and logged; for HDR the new
  // state is stored even then.
  int rc = core_control_offer(&control.asyncQueue, std::move(callback));
  if (rc != CORE_QUEUE_OK) {
    core_log("Failed to queue async callback: %d\n", rc);
  }
  return false;
}

// Returns true only when the host's termination message was handled. A packet that yields no event
// leaves the event unread and the stream running.
bool handle_packet(CORE_CONTROL_STREAM& control, const uint8_t* data, int length) {
  CORE_CONTROL_EVENT event;
  const bool frameSeen = control.connectionStatus.lastSeenFrame.load() != 0;
  if (!core_control_receive(&control.receiver, data, length, frameSeen, &event)) {
    return false;
  }
  return act_on(control, event);
}

void receive_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  // A TCP stream has no peer to serve, so the thread ends at once. Its started flag stays set and
  // the stop still joins it.
  if (!core_control_uses_enet(control)) {
    return;
  }
  // The interrupt is read between turns, so a stop takes effect once the current turn has ended.
  while (!core_thread_is_interrupted(&control.receiveThread)) {
    if (core_control_transport_turn(control, handle_packet) == CORE_CONTROL_TURN::ended) {
      return;
    }
  }
}

void loss_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  CORE_THREAD* self = &control.lossThread;
  if (control.periodicPing) {
    uint8_t ping[CORE_PERIODIC_PING_LENGTH];
    // Built once, because the same bytes are sent in each round.
    core_control_build_periodic_ping(ping);
    while (!core_thread_is_interrupted(self)) {
      if (is_alternative(control)) {
        void* data = nullptr;
        // Polling does not wait for reports, so an empty queue goes straight on to the ping.
        while (core_queue_poll(&control.fecQueue, &data) == CORE_QUEUE_OK) {
          const auto status = adopt<CORE_CONTROL_FEC_STATUS>(data);
          // Counted after this report was taken out. With three waiting and none added, the sends
          // carry true, true and false, so the last one announces nothing further.
          bool more = core_queue_count(&control.fecQueue) > 0;
          bool ok = core_control_send_enet(control, CORE_CONTROL_TYPE_FRAME_FEC_STATUS, CORE_FRAME_FEC_STATUS_LENGTH,
                                           status->bytes, 0, CORE_CONTROL_PACKET_UNSEQUENCED, more);
          if (!ok) {
            core_log("Loss Stats: Sending frame FEC status message failed: %d\n", core_control_socket_error());
            terminate_with_socket_error(control);
            // A failed send ends the connection, and this thread leaves without another round.
            return;
          }
        }
      }
      if (!core_control_transact(control, self, CORE_CONTROL_TYPE_PERIODIC_PING, CORE_PERIODIC_PING_LENGTH, ping, 0)) {
        core_log("Loss Stats: Transaction failed: %d\n", core_control_socket_error());
        terminate_with_socket_error(control);
        return;
      }
      // The pause follows the sends, so a round lasts 100 ms plus the time they took.
      core_thread_sleep(self, kPingIntervalMs);
    }
    return;
  }
  uint8_t stats[CORE_LOSS_STATS_LENGTH];
  while (!core_thread_is_interrupted(self)) {
    // Rebuilt each round to carry the newest good frame, which is 0 until a frame has been
    // received.
    core_control_build_loss_stats(stats, control.lastGoodFrame.load());
    uint16_t type = control.tables->types[CORE_MSG_LOSS_STATS];
    bool ok = core_control_uses_enet(control)
                  ? core_control_send_enet(control, type, CORE_LOSS_STATS_LENGTH, stats, 0, 0, false)
                  : core_control_transact(control, self, type, CORE_LOSS_STATS_LENGTH, stats, 0);
    if (!ok) {
      core_log("Loss Stats: Transaction failed: %d\n", core_control_socket_error());
      terminate_with_socket_error(control);
      return;
    }
    core_thread_sleep(self, kLossStatsIntervalMs);
  }
}

void idr_thread(void* context) {
  CORE_CONTROL_STREAM& control = *static_cast<CORE_CONTROL_STREAM*>(context);
  CORE_THREAD* self = &control.idrThread;
  for (;;) {
    core_event_wait(&control.idrEvent);
    // Reset before the work, not after it: a request that arrives while the message is being sent
    // sets the event again and gets its own round. A later reset would wipe it out.
    core_event_reset(&control.idrEvent);
    // A stop interrupts the thread before it sets the event.
    if (core_thread_is_interrupted(self)) {
      return;
    }
    // The requester already emptied this list, but more may have been queued before this thread
    // woke. The key frame covers those as well.
    core_control_delete_entries<CORE_CONTROL_RFI_REQUEST>(core_queue_take_all(&control.rfiQueue));
    bool ok;
    if (control.directIdr) {
      ok = core_control_transact(control, self, control.tables->types[CORE_MSG_START_A], control.tables->startALength,
                                 control.tables->startAPayload, kRequestChannel);
    } else {
      uint32_t last = control.connectionStatus.lastSeenFrame.load();
      uint8_t irf[CORE_INVALIDATE_REF_FRAMES_LENGTH];
      // With 100 as the newest frame the range is 68 to 100. With 20 it is 0 to 20, since the
      // unsigned subtraction would otherwise wrap to a huge first frame.
      core_control_build_invalidate_ref_frames(irf, last >= kIdrInvalidationFrames ? last - kIdrInvalidationFrames : 0,
                                               last);
      ok = core_control_transact(control, self, control.tables->types[CORE_MSG_INVALIDATE_REF_FRAMES],
                                 CORE_INVALIDATE_REF_FRAMES_LENGTH, irf, kRequestChannel);
    }
    if (ok) {
      core_log("IDR frame request sent\n");
    } else {
      core_log("Request IDR Frame: Transaction failed: %d\n", core_control_socket_error());
      // The failure is reported but the loop goes on. This thread returns only when a stop
      // interrupts it and sets the event.
      terminate_with_socket_error(control);
    }
  }
}

// Decides whether the next record makes the current one outdated. Rumble, trigger rumble and LED
// colour are states of one controller, so the newer replaces the older. HDR ignores the
// controller, as its call reads the stream's current flag. Motion requests are kept apart because
// each names its own motion kind, and adaptive triggers are delivered one by one too.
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
    // Merges neighbours only, so the order of the calls is kept: three rumbles in a row for
    // controller 0 become one call with the last values, while rumbles for 0, 1 and 0 stay three
    // calls. No other thread takes records from this queue while it runs, so the record polled is
    // the one just peeked at.
    while (core_queue_peek(&control.asyncQueue, &next) == CORE_QUEUE_OK &&
           coalesces(callback.get(), static_cast<AsyncCallback*>(next))) {
      core_queue_poll(&control.asyncQueue, &next);
      // The assignment frees the outdated record.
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
      // Passes the state at the time of the call, not the one when the record was queued. If HDR
      // has gone on and off again meanwhile, the listener hears off.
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
  CORE_THREAD* self = &control.rfiThread;
  void* data = nullptr;
  while (core_queue_wait(&control.rfiQueue, &data) == CORE_QUEUE_OK) {
    bool haveRange = false;
    uint32_t first = 0, last = 0;
    bool failed = false;
    // Empties the queue in one batch: acknowledgements go out one by one as they are met, while
    // lost ranges are gathered into a single message sent afterwards.
    do {
      const auto request = adopt<CORE_CONTROL_RFI_REQUEST>(data);
      if (request->kind == 0) {
        uint8_t ack[CORE_LTR_ACK_LENGTH];
        core_control_build_ltr_ack(ack, request->firstFrame);
        // After a failure the remaining acknowledgements are still taken out and freed, but no
        // longer sent, so the end of the connection is reported once per batch.
        if (!failed && !core_control_transact(control, self, CORE_CONTROL_TYPE_LTR_ACK, CORE_LTR_ACK_LENGTH, ack,
                                              kRequestChannel)) {
          core_log("LTR frame ACK: Transaction failed: %d\n", core_control_socket_error());
          terminate_with_socket_error(control);
          failed = true;
        }
      } else {
        // The first frame comes from the first range and the last frame from the latest. Ranges 10
        // to 12 and 20 to 25 become 10 to 25, including the frames between. No minimum or maximum
        // is taken, so this counts on ranges being queued in rising order.
        if (!haveRange) first = request->firstFrame;
        last = request->lastFrame;
        haveRange = true;
      }
    } while (core_queue_poll(&control.rfiQueue, &data) == CORE_QUEUE_OK);
    // A batch of acknowledgements alone has nothing to invalidate. The thread goes back to waiting
    // here, also after a failure, and ends when the queue wait stops returning a record.
    if (!haveRange || failed) {
      continue;
    }
    uint8_t irf[CORE_INVALIDATE_REF_FRAMES_LENGTH];
    core_control_build_invalidate_ref_frames(irf, first, last);
    if (core_control_transact(control, self, control.tables->types[CORE_MSG_INVALIDATE_REF_FRAMES],
                              CORE_INVALIDATE_REF_FRAMES_LENGTH, irf, kRequestChannel)) {
      core_log("Invalidate reference frame request sent (%d to %d)\n", static_cast<int>(first), static_cast<int>(last));
    } else {
      core_log("Request Invalidate Reference Frames: Transaction failed: %d\n", core_control_socket_error());
      terminate_with_socket_error(control);
    }
  }
}

bool start_thread(CORE_CONTROL_STREAM& control, const char* name, CORE_THREAD_ENTRY entry, CORE_THREAD* thread,
                  bool* started) {
  // The started flag is set only after the thread was created, because the stop interrupts and
  // joins by that flag.
  if (core_thread_create(name, entry, &control, thread) != 0) {
    return false;
  }
  *started = true;
  return true;
}

}  // namespace

// Each list must be deleted as its own record type, since the entries hold untyped pointers. The
// threads have to be joined before, or they would still be using the queues.
void core_control_destroy_queues(CORE_CONTROL_STREAM& control) {
  core_control_delete_entries<CORE_CONTROL_RFI_REQUEST>(core_queue_destroy(&control.rfiQueue));
  core_control_delete_entries<CORE_CONTROL_FEC_STATUS>(core_queue_destroy(&control.fecQueue));
  core_control_delete_entries<AsyncCallback>(core_queue_destroy(&control.asyncQueue));
}

bool core_control_start_receive_thread(CORE_CONTROL_STREAM& control) {
  return start_thread(control, "ControlRecv", receive_thread, &control.receiveThread, &control.receiveStarted);
}

bool core_control_start_other_threads(CORE_CONTROL_STREAM& control) {
  // Stops at the first thread that cannot be created and leaves the earlier ones running; the
  // caller then has to stop them. With invalidation off, the last thread is not needed, as the
  // queueing calls put nothing on its list.
  return start_thread(control, "LossStats", loss_thread, &control.lossThread, &control.lossStarted) &&
         start_thread(control, "ReqIdrFrame", idr_thread, &control.idrThread, &control.idrStarted) &&
         start_thread(control, "CtrlAsyncCb", async_thread, &control.asyncThread, &control.asyncStarted) &&
         (!control.connection.rfiEnabled ||
          start_thread(control, "InvRefFrames", rfi_thread, &control.rfiThread, &control.rfiStarted));
}

// Works after a partial start, as threads without a started flag are skipped. It must not be
// called from one of these threads, such as from a listener callback, because that thread would
// wait for itself.
void core_control_stop_threads(CORE_CONTROL_STREAM& control) {
  struct Entry {
    CORE_THREAD* thread;
    bool* started;
  } threads[] = {{&control.lossThread, &control.lossStarted},
                 {&control.idrThread, &control.idrStarted},
                 {&control.receiveThread, &control.receiveStarted},
                 {&control.asyncThread, &control.asyncStarted},
                 {&control.rfiThread, &control.rfiStarted}};
  // Interrupted first: each thread reads its interrupt when a wait below ends.
  for (auto& t : threads) {
    // If the event were set before the interrupt, the key-frame thread could wake, see no
    // interrupt, send a request and wait again, and the join below would never return.
    if (*t.started) core_thread_interrupt(t.thread);
  }
  core_queue_shutdown(&control.rfiQueue);
  core_queue_shutdown(&control.fecQueue);
  // This is what ends the callback thread: its loop does not read the interrupt and leaves only
  // when the queue wait returns something other than a record.
  core_queue_set_draining(&control.asyncQueue);
  core_event_set(&control.idrEvent);
  core_control_transport_shut_down(control);
  for (auto& t : threads) {
    if (*t.started) {
      // Joining starts only after all the wake-ups above, so no thread is waited for while it
      // still sleeps on a queue or the event.
      core_thread_join(t.thread);
      *t.started = false;
    }
  }
}
