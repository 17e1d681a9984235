// The control stream's threads: "ControlRecv" reads the host's messages, "LossStats" sends the
// periodic ping or loss statistics (and the frame FEC status), "ReqIdrFrame" asks for key frames,
// "CtrlAsyncCb" calls the listener back, and "InvRefFrames" sends reference-frame invalidations and
// acknowledgements; the records the stream queues for them.
#pragma once

#include "control_messages.h"
#include "control_stream_state.h"
#include "platform.h"
#include "queue_buffer_cipher.h"

#include <cstdint>
#include <memory>

// The queues' capacities.
#define CORE_CONTROL_RFI_QUEUE_LENGTH 20
#define CORE_CONTROL_FEC_QUEUE_LENGTH 8
#define CORE_CONTROL_ASYNC_QUEUE_LENGTH 30

struct CORE_CONTROL_RFI_REQUEST {
  CORE_QUEUE_ENTRY entry;
  uint32_t firstFrame;
  uint32_t lastFrame;
  uint8_t kind;  // 1 a lost range, 0 a long-term-reference acknowledgement
};

struct CORE_CONTROL_FEC_STATUS {
  CORE_QUEUE_ENTRY entry;
  uint8_t bytes[CORE_FRAME_FEC_STATUS_LENGTH];
};

// Offers the record to the queue, which then owns it; on a refusal the record is deleted and
// the queue's code returned.
template <typename Record>
int core_control_offer(CORE_BLOCKING_QUEUE* queue, std::unique_ptr<Record> record) {
  const int rc = core_queue_offer(queue, record.get(), &record->entry);
  if (rc == CORE_QUEUE_OK) {
    record.release();
  }
  return rc;
}

// Deletes the records of a list taken from a queue.
template <typename Record>
void core_control_delete_entries(CORE_QUEUE_ENTRY* entry) {
  while (entry != nullptr) {
    CORE_QUEUE_ENTRY* next = entry->next;
    delete static_cast<Record*>(entry->data);
    entry = next;
  }
}

// Deletes what the queues still hold, as they are destroyed.
void core_control_destroy_queues(CORE_CONTROL_STREAM& control);

// Starts the receive thread, the first of all (the start messages' answers come through it).
bool core_control_start_receive_thread(CORE_CONTROL_STREAM& control);
// Starts the others, once the start messages went out; "InvRefFrames" only with reference-frame
// invalidation on.
bool core_control_start_other_threads(CORE_CONTROL_STREAM& control);
// Interrupts every started thread, then wakes each from its wait (queues shut, the key-frame
// event set, the TCP connection shut down) and joins them.
void core_control_stop_threads(CORE_CONTROL_STREAM& control);
