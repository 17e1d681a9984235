// The audio stream's FEC and reordering queue: RTP Opus audio from the host, repaired with
// Reed-Solomon parity and put back in order.
#pragma once

#include "connection.h"
#include "core.h"
#include "rs_codec_cache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// RTP audio on the wire: a 12-byte RTP header, then an Opus packet (payload type 97) or, for
// parity packets (payload type 127), the 12-byte FEC header and one parity shard.
#define CORE_AUDIO_PAYLOAD_DATA 97
#define CORE_AUDIO_PAYLOAD_FEC 127
#define CORE_AUDIO_FEC_HEADER_LENGTH 12
// Offsets in the FEC header that follows an FEC packet's RTP header (multi-byte fields big-endian).
#define CORE_AUDIO_FEC_OFFSET_INDEX 0
#define CORE_AUDIO_FEC_OFFSET_PAYLOAD_TYPE 1
#define CORE_AUDIO_FEC_OFFSET_BASE_SEQUENCE 2
#define CORE_AUDIO_FEC_OFFSET_BASE_TIMESTAMP 4
#define CORE_AUDIO_FEC_OFFSET_SSRC 8
#define CORE_AUDIO_DATA_SHARDS 4
#define CORE_AUDIO_FEC_SHARDS 2
#define CORE_AUDIO_TOTAL_SHARDS 6
#define CORE_AUDIO_MAX_PACKET 1400
#define CORE_AUDIO_CACHED_BLOCKS 4

// One block of four data packets and their two parity shards.
struct CORE_AUDIO_FEC_BLOCK {
  CORE_AUDIO_FEC_BLOCK* previous;
  CORE_AUDIO_FEC_BLOCK* next;
  // Data slots hold whole packets (shardSize + 12 bytes, RTP header fields little-endian); parity
  // slots hold shardSize bytes. All six point into `storage`.
  uint8_t* slots[CORE_AUDIO_TOTAL_SHARDS];
  std::vector<uint8_t> storage;
  uint8_t missing[CORE_AUDIO_TOTAL_SHARDS];
  uint8_t payloadType;
  uint16_t baseSequence;
  uint32_t baseTimestamp;
  uint32_t ssrc;
  uint64_t createdUs;
  uint8_t dataReceived;
  uint8_t fecReceived;
  bool complete;
  uint8_t nextDataIndex;
  bool unrecoverable;
  uint16_t shardSize;
};

// FEC and reordering state of the audio stream. Used by one thread only.
struct CORE_RTP_AUDIO_QUEUE {
  // Every block the queue has made: those on the list and those in the cache.
  std::vector<std::unique_ptr<CORE_AUDIO_FEC_BLOCK>> blocks;
  CORE_AUDIO_FEC_BLOCK* blockHead = nullptr;
  CORE_AUDIO_FEC_BLOCK* blockTail = nullptr;
  CORE_RS_CODEC_PTR codec;
  CORE_AUDIO_FEC_BLOCK* cache = nullptr;  // released blocks, linked by `next`
  int cacheCount = 0;
  uint16_t nextSequence = 0;
  uint16_t nextBlockBase = 0;
  uint16_t lastOosSequence = 0;
  bool receivedOosData = false;  // false while in fast recovery mode
  bool synchronizing = false;
  bool fecDisabled = false;
  // The length of one packet in milliseconds, as the connection's RTSP handshake learns it (read
  // at each use; 0 or unset counts as 5).
  const int32_t* packetDurationMs = nullptr;
};

// Results of core_rtp_audio_queue_add_packet.
#define CORE_AUDIO_QUEUE_NONE 0
#define CORE_AUDIO_QUEUE_READY 2    // take packets with core_rtp_audio_queue_next_packet until none
#define CORE_AUDIO_QUEUE_HAND_ON 4  // hand this packet on now, as received

// What the receive thread queues and the decode thread takes. A length of 0 stands for a lost
// packet.
struct CORE_AUDIO_PACKET_ENTRY {
  CORE_QUEUE_ENTRY link;
  int32_t length;
  int32_t reserved;
  uint8_t data[CORE_AUDIO_MAX_PACKET];
};

// FEC stays off for hosts before 7.1.415, whose parity the queue cannot use.
void core_rtp_audio_queue_init(CORE_RTP_AUDIO_QUEUE* queue, const CORE_HOST_VERSION* version,
                               const int32_t* packetDurationMs);
void core_rtp_audio_queue_cleanup(CORE_RTP_AUDIO_QUEUE* queue);
// `packet` has its RTP sequence number, timestamp and SSRC little-endian. The queue never keeps
// the caller's buffer.
int core_rtp_audio_queue_add_packet(CORE_RTP_AUDIO_QUEUE* queue, const uint8_t* packet, int length);
// Copies the next ready packet (RTP header included) into `out` (room for CORE_AUDIO_MAX_PACKET
// bytes) and sets `length` to its length, 0 for a lost packet; false when no packet is ready.
bool core_rtp_audio_queue_next_packet(CORE_RTP_AUDIO_QUEUE* queue, uint8_t* out, int* length);
void core_rtp_audio_queue_free_head(CORE_RTP_AUDIO_QUEUE* queue);
// As core_rtp_audio_queue_add_packet, at the time `nowUs` (core_clock's scale), so tests can age
// blocks without waiting.
int core_rtp_audio_queue_add_packet_at(CORE_RTP_AUDIO_QUEUE* queue, const uint8_t* packet, int length, uint64_t nowUs);
