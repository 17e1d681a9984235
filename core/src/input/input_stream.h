// State of the input stream, shared by its senders and its "InputSend" thread.
#pragma once

#include "connection.h"
#include "connection_end.h"
#include "input_packets.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <atomic>

#define CORE_INPUT_QUEUE_CAPACITY 150
#define CORE_INPUT_TCP_PORT 35043

#define CORE_INPUT_CONTROLLERS 16

// Where "InputSend" hands a finished message (encrypted when the host expects it): 0, or a
// negative code that counts as a failed send.
typedef int (*CORE_INPUT_SINK)(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool moreToCome);

// The control stream's reliable-UDP session, which carries input for hosts from version 5: a send
// answers 0 or a negative code; a flush lets the session send what it holds.
struct CORE_INPUT_CONTROL_LINK {
  virtual int send(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool moreToCome) = 0;
  virtual void flush() = 0;

 protected:
  ~CORE_INPUT_CONTROL_LINK() = default;
};

// What the input stream reads of the rest of the connection and what it calls there, bound once
// by the connection's owner.
struct CORE_INPUT_CONNECTION {
  const CORE_HOST_VERSION* version = nullptr;
  // The stream's 16-byte key and IV.
  const uint8_t* key = nullptr;
  const uint8_t* iv = nullptr;
  // The host, for the input port of hosts before version 5.
  const sockaddr_storage* remoteAddress = nullptr;
  const socklen_t* remoteAddressLength = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  CORE_INPUT_CONTROL_LINK* control = nullptr;
  // Ends the connection with a code.
  CORE_CONNECTION_END* end = nullptr;
};

struct CORE_INPUT_STREAM {
  CORE_INPUT_CONNECTION connection;
  // When set, "InputSend" hands each finished message here instead of to the transport. For the
  // tests.
  std::atomic<CORE_INPUT_SINK> sink{nullptr};

  std::atomic<bool> initialised{false};
  std::atomic<bool> started{false};

  // Fixed by the initialisation.
  bool controlCarriesInput;  // host at least 7.1.431
  bool wholeNotchWheel;      // NVIDIA GameStream host at least 7.1.409
  CORE_INPUT_CRYPT crypt;

  // Owned by "InputSend" once the stream runs.
  uint8_t runningIv[CORE_AES_BLOCK_LENGTH];
  CORE_CIPHER_CONTEXT* cipher;
  bool weakFormLogged;
  uint64_t lastPacedMs;

  CORE_BLOCKING_QUEUE packets;
  CORE_BLOCKING_QUEUE freeList;
  CORE_SOCKET tcp;
  CORE_THREAD thread;

  // Pending state, under the input lock.
  CORE_MUTEX lock;
  int32_t moveX, moveY;
  bool moveQueued;
  int32_t positionX, positionY, positionWidth, positionHeight;
  bool positionQueued;
  CORE_INPUT_PACKET* pendingController[CORE_INPUT_CONTROLLERS];
  int32_t wheel;
};

// Stage 7 and stage 11 of the connection, and their undoing.
int core_input_init(CORE_INPUT_STREAM* in);
int core_input_start(CORE_INPUT_STREAM* in);
void core_input_stop(CORE_INPUT_STREAM* in);
void core_input_destroy(CORE_INPUT_STREAM* in);

// Encrypts (when the host expects it) and sends one packet; true when it was handed on.
bool core_input_send_packet(CORE_INPUT_STREAM* in, CORE_INPUT_PACKET* packet, bool moreToCome);

// Takes a spent record from the free list or allocates one: 0, or -1 when none can be had.
int core_input_take_record(CORE_INPUT_STREAM* in, CORE_INPUT_PACKET** packet);
// Gives a record back to the free list, or deletes it when the free list refuses it.
void core_input_recycle(CORE_INPUT_STREAM* in, CORE_INPUT_PACKET* packet);
// Offers a filled record to the packet queue; a refused record is recycled. The queue's result.
int core_input_queue(CORE_INPUT_STREAM* in, CORE_INPUT_PACKET* packet);
