// The control stream's handling of one packet from the host: framing and length checks,
// decryption with a replay window over the host's sequence numbers, and the reading of the
// message into an event that the stream then acts on. It touches no transport, so the
// receive thread, the tests and the fuzzer all run the same code.
#pragma once

#include "control_messages.h"
#include "queue_buffer_cipher.h"

#include <cstdint>

// Sequence numbers of the host's encrypted messages accepted so far: the newest one and,
// behind it, a bitmap of the 64 before it. ENet keeps each channel in order, so messages
// only overtake each other across channels or unsequenced sends, a few in flight at most;
// 64 is the usual width of a datagram replay window and fits one machine word.
#define CORE_CONTROL_REPLAY_WINDOW 64

struct CORE_REPLAY_WINDOW {
  bool any;         // a message has been accepted
  uint32_t newest;  // the newest accepted sequence number
  uint64_t seen;    // bit i: newest - i was accepted
};

enum CORE_REPLAY_VERDICT { CORE_REPLAY_FRESH = 0, CORE_REPLAY_REPEATED, CORE_REPLAY_TOO_OLD };

void core_replay_window_reset(CORE_REPLAY_WINDOW* window);
// Sequence numbers compare by serial arithmetic, so the window survives a wrap of the counter.
CORE_REPLAY_VERDICT core_replay_window_check(const CORE_REPLAY_WINDOW* window, uint32_t sequence);
// Only for a message that passed its authentication: a forgery must not move the window.
void core_replay_window_accept(CORE_REPLAY_WINDOW* window, uint32_t sequence);

struct CORE_CONTROL_RECEIVER {
  const CORE_CONTROL_TABLES* tables;
  bool encrypted;
  bool alternativeHost;
  uint32_t encryptionEnabled;
  const uint8_t* key;           // 16 bytes, owned by the caller
  CORE_CIPHER_CONTEXT* cipher;  // the decryption context, owned by the caller
  CORE_REPLAY_WINDOW window;
  uint32_t replayDrops;  // repeated or too old messages dropped
  bool replayLogged;     // the first such drop is logged, the others only counted
};

struct CORE_CONTROL_TERMINATION {
  uint32_t reason;
  bool is32Bit;
  int code;  // what the listener is told
};

struct CORE_CONTROL_EVENT {
  int message;  // CORE_CONTROL_MESSAGE of the host's message
  uint16_t controller;
  union {
    CORE_CONTROL_RUMBLE rumble;
    CORE_CONTROL_TRIGGER_RUMBLE triggerRumble;
    CORE_CONTROL_MOTION_REQUEST motion;
    CORE_CONTROL_LED led;
    CORE_CONTROL_ADAPTIVE_TRIGGERS triggers;
    CORE_CONTROL_HDR_MODE hdr;
    CORE_CONTROL_TERMINATION termination;
  } data;
};

void core_control_receiver_init(CORE_CONTROL_RECEIVER* receiver, const CORE_CONTROL_TABLES* tables, bool encrypted,
                                bool alternativeHost, uint32_t encryptionEnabled, const uint8_t* key,
                                CORE_CIPHER_CONTEXT* cipher);

// Reads one packet of the host. frameSeen: a video frame number already reached the
// connection status (the normal end's code depends on it). True when the packet carried a
// message of one of the host's kinds, now in event; malformed, forged, replayed and unknown
// packets are logged as the stream logs them and give false.
bool core_control_receive(CORE_CONTROL_RECEIVER* receiver, const uint8_t* data, int length, bool frameSeen,
                          CORE_CONTROL_EVENT* event);
