// Control stream messages: the type tables of each host generation, the builders of the
// client's messages, the framing and encryption of a control packet and the readers of the
// host's messages. No state of the stream.
#pragma once

#include "connection.h"
#include "queue_buffer_cipher.h"

#include <cstdint>

enum CORE_CONTROL_GENERATION { CORE_GEN_3 = 0, CORE_GEN_4, CORE_GEN_5, CORE_GEN_6, CORE_GEN_7E, CORE_GEN_COUNT };

enum CORE_CONTROL_MESSAGE {
  CORE_MSG_START_A = 0,  // also the key-frame request
  CORE_MSG_START_B,
  CORE_MSG_INVALIDATE_REF_FRAMES,
  CORE_MSG_LOSS_STATS,
  CORE_MSG_INPUT_DATA,
  CORE_MSG_RUMBLE,
  CORE_MSG_TERMINATION,
  CORE_MSG_HDR_MODE,
  CORE_MSG_TRIGGER_RUMBLE,
  CORE_MSG_MOTION_REQUEST,
  CORE_MSG_LED_COLOUR,
  CORE_MSG_ADAPTIVE_TRIGGERS,
  CORE_MSG_COUNT
};

#define CORE_CONTROL_TYPE_NONE 0xFFFF
#define CORE_CONTROL_TYPE_ENCRYPTED 0x0001
#define CORE_CONTROL_TYPE_PERIODIC_PING 0x0200
#define CORE_CONTROL_TYPE_LTR_ACK 0x0350
#define CORE_CONTROL_TYPE_FRAME_FEC_STATUS 0x5502
#define CORE_CONTROL_TCP_PORT 47995

#define CORE_INVALIDATE_REF_FRAMES_LENGTH 24
#define CORE_LOSS_STATS_LENGTH 32
#define CORE_PERIODIC_PING_LENGTH 8
#define CORE_LTR_ACK_LENGTH 8
#define CORE_FRAME_FEC_STATUS_LENGTH 21
// Framing offsets: a type (u16) first; on TCP and in an encrypted message's header a length (u16)
// follows, and an encrypted message then carries its sequence number (u32), the GCM tag and the
// ciphertext of the inner message (type, length, payload).
#define CORE_CONTROL_OFFSET_TYPE 0
#define CORE_CONTROL_TYPE_BYTES 2
#define CORE_CONTROL_OFFSET_LENGTH 2
#define CORE_CONTROL_LENGTH_HEADER_BYTES 4
#define CORE_CONTROL_OFFSET_SEQUENCE 4
#define CORE_CONTROL_SEQUENCE_BYTES 4
#define CORE_CONTROL_ENCRYPTED_MIN_BYTES 8  // the header and the sequence number
#define CORE_CONTROL_OFFSET_TAG CORE_CONTROL_ENCRYPTED_MIN_BYTES
#define CORE_CONTROL_OFFSET_CIPHERTEXT (CORE_CONTROL_OFFSET_TAG + CORE_GCM_TAG_LENGTH)
// What an encrypted message's declared length adds to its payload's: the sequence number, the
// tag and the inner type and length.
#define CORE_ENCRYPTED_CONTROL_OVERHEAD \
  (CORE_CONTROL_SEQUENCE_BYTES + CORE_GCM_TAG_LENGTH + CORE_CONTROL_LENGTH_HEADER_BYTES)

// Termination reasons of the host. The normal end comes as a 32-bit reason, or from older hosts as a
// 16-bit one.
#define CORE_TERMINATION_NORMAL 0x80030023u
#define CORE_TERMINATION_NORMAL_16 0x0100u
#define CORE_TERMINATION_PROTECTED_CONTENT 0x800E9302u
#define CORE_TERMINATION_FRAME_CONVERSION 0x800E9403u

struct CORE_CONTROL_TABLES {
  uint16_t types[CORE_MSG_COUNT];
  int16_t startALength;
  const uint8_t* startAPayload;
  int16_t startBLength;
  const uint8_t* startBPayload;
  int16_t invalidateRefFramesLength;
  int16_t lossStatsLength;
};

struct CORE_CONTROL_RUMBLE {
  uint16_t controller, lowFrequency, highFrequency;
};
struct CORE_CONTROL_TRIGGER_RUMBLE {
  uint16_t controller, left, right;
};
struct CORE_CONTROL_MOTION_REQUEST {
  uint16_t controller, reportRateHz;
  uint8_t motionKind;
};
struct CORE_CONTROL_LED {
  uint16_t controller;
  uint8_t red, green, blue;
};
struct CORE_CONTROL_ADAPTIVE_TRIGGERS {
  uint16_t controller;
  uint8_t eventFlags, leftKind, rightKind;
  uint8_t left[10], right[10];
};
struct CORE_CONTROL_HDR_MODE {
  uint8_t enabled;
  bool hasMetadata;
  CORE_HDR_METADATA metadata;
};

// Result of opening an encrypted control packet.
enum CORE_CONTROL_OPEN_RESULT {
  CORE_CONTROL_OPEN_OK = 0,
  CORE_CONTROL_OPEN_RUNT,            // shorter than 2 bytes
  CORE_CONTROL_OPEN_UNENCRYPTED,     // header type other than 0x0001
  CORE_CONTROL_OPEN_RUNT_ENCRYPTED,  // shorter than 8 bytes
  CORE_CONTROL_OPEN_LENGTH_EXCEEDS,  // length field + 4 beyond the packet
  CORE_CONTROL_OPEN_RUNT_LENGTH,     // length field of 23 or less
  CORE_CONTROL_OPEN_DECRYPT_FAILED,  // tag mismatch
};

CORE_CONTROL_GENERATION core_control_generation(const CORE_HOST_VERSION* version);
const CORE_CONTROL_TABLES* core_control_tables(CORE_CONTROL_GENERATION generation);
int core_control_message_of_type(const CORE_CONTROL_TABLES* tables, uint16_t type);

void core_control_build_invalidate_ref_frames(uint8_t* out, uint64_t firstFrame, uint64_t lastFrame);
void core_control_build_loss_stats(uint8_t* out, uint64_t lastGoodFrame);
void core_control_build_periodic_ping(uint8_t* out);
void core_control_build_ltr_ack(uint8_t* out, uint32_t frame);

// What the frame FEC status reports of the video queue's current frame and FEC block.
struct CORE_FRAME_FEC_STATUS {
  uint32_t currentFrame;
  uint16_t highestSeqReceived;
  uint16_t nextContiguousSeq;
  uint16_t missingPackets;
  uint16_t dataShards;
  uint16_t parityShards;
  uint16_t dataReceived;
  uint16_t parityReceived;
  uint8_t fecPercentage;
  uint8_t currentBlock;
  uint8_t blockCount;
};
void core_control_build_frame_fec_status(uint8_t out[CORE_FRAME_FEC_STATUS_LENGTH],
                                         const CORE_FRAME_FEC_STATUS& status);

int core_control_frame_plain(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity);
int core_control_frame_tcp(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity);
int core_control_frame_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key, uint32_t encryptionEnabled,
                                 uint32_t sequence, uint16_t type, const uint8_t* payload, int length, uint8_t* out,
                                 int capacity);
void core_control_build_iv(uint32_t encryptionEnabled, uint32_t sequence, bool fromHost, uint8_t* iv, int* ivLength);
CORE_CONTROL_OPEN_RESULT core_control_open_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key,
                                                     uint32_t encryptionEnabled, const uint8_t* packet, int length,
                                                     uint8_t* plain, int capacity, uint16_t* innerType,
                                                     const uint8_t** payload, int* payloadLength);

void core_control_read_rumble(const uint8_t* payload, int length, CORE_CONTROL_RUMBLE* out);
void core_control_read_trigger_rumble(const uint8_t* payload, int length, CORE_CONTROL_TRIGGER_RUMBLE* out);
void core_control_read_motion_request(const uint8_t* payload, int length, CORE_CONTROL_MOTION_REQUEST* out);
void core_control_read_led(const uint8_t* payload, int length, CORE_CONTROL_LED* out);
void core_control_read_adaptive_triggers(const uint8_t* payload, int length, CORE_CONTROL_ADAPTIVE_TRIGGERS* out);
void core_control_read_hdr_mode(const uint8_t* payload, int length, bool alternativeHost, CORE_CONTROL_HDR_MODE* out);
uint32_t core_control_read_termination(const uint8_t* payload, int length, bool* is32Bit);
int core_control_termination_code(uint32_t reason, bool is32Bit, bool frameSeen);
