// The video depacketizer: the ordered data packets of each frame become one decode unit,
// handed to the decoder through a bounded queue or directly; losses turn into reference-frame
// invalidation or key-frame requests.
#pragma once

#include "buffer_pool.h"
#include "connection.h"
#include "core_video.h"
#include "queue_buffer_cipher.h"
#include "video_connection.h"
#include "video_feedback.h"
#include "video_packet.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#define CORE_DECODE_UNIT_QUEUE_CAPACITY 15
#define CORE_CONSECUTIVE_DROP_LIMIT 120

struct CORE_DEPACKETIZER {
  CORE_BLOCKING_QUEUE decodeUnitQueue;
  uint32_t nextFrameNumber;
  uint32_t rangeStartFrame;
  uint8_t networkLossPending;
  std::atomic<uint8_t> waitingForIdr;
  uint8_t waitingForRefInvalidation;
  uint32_t lastPacketIndex;
  uint64_t firstFrameReceiveUs;
  uint16_t frameHostLatency;
  uint64_t frameFirstPacketUs;
  uint64_t frameLastPacketUs;
  uint64_t frameDisplayUs;
  uint32_t frameRtpClock;
  uint16_t lastPayloadLength;
  std::atomic<uint8_t> decoderRefreshPending;
  std::atomic<uint8_t> keyFrameAccepted;
  uint8_t rfiDisabled;
  CORE_FRAME_CHUNK* chunkHead;
  CORE_FRAME_CHUNK* chunkTail;
  int32_t frameBytes;
  uint8_t frameIsKey;
  int32_t consecutiveDrops;
  // Decode units: taken on the receive thread, given back after the decoder has seen them.
  CORE_RECORD_POOL<CORE_ENCODED_FRAME> unitPool;

  // Bound once by the owner and kept by init: the connection's facts, the pool of the stream's
  // packet buffers, the requests to the control stream, and the flag set once a whole key frame
  // has been handed on (the receive thread's no-frame watch reads it).
  CORE_VIDEO_CONNECTION connection;
  CORE_BUFFER_POOL* packetPool = nullptr;
  CORE_VIDEO_FEEDBACK* feedback = nullptr;
  std::atomic<bool>* keyFrameReceived = nullptr;
};

void core_depacketizer_init(CORE_DEPACKETIZER* depacketizer);
void core_depacketizer_wake(CORE_DEPACKETIZER* depacketizer);
void core_depacketizer_cleanup(CORE_DEPACKETIZER* depacketizer);
bool core_depacketizer_next_unit(CORE_DEPACKETIZER* depacketizer, CORE_ENCODED_FRAME** unit);
void core_depacketizer_complete_unit(CORE_DEPACKETIZER* depacketizer, CORE_ENCODED_FRAME* unit, int result);
void core_depacketizer_process_packet(CORE_DEPACKETIZER* depacketizer, CORE_VIDEO_PACKET_ENTRY* entry);
void core_depacketizer_notify_frame_loss(CORE_DEPACKETIZER* depacketizer, uint32_t frame, bool speculative);
void core_depacketizer_drop_frame(CORE_DEPACKETIZER* depacketizer);
void core_depacketizer_queue_frame(CORE_DEPACKETIZER* depacketizer, uint32_t frameNumber, bool acknowledge);

// A spare chunk record: the entry storage of the packet being processed, already pointing at
// the packet's buffer. Emptied when a chunk takes it over.
struct CORE_SPARE_CHUNK {
  CORE_FRAME_CHUNK* record;
};
void core_depacketizer_alloc_fragment(CORE_DEPACKETIZER* depacketizer, CORE_SPARE_CHUNK* spare, const uint8_t* base,
                                      int offset, int length);

// Skips a start code at the cursor, then advances to the next start code; without one the
// cursor ends at the end of the bytes. True when it stopped at a start code.
bool core_find_start_code(const uint8_t* base, int* offset, int* remaining);

// Length of the per-frame header that the host puts in front of a frame's data.
int core_frame_header_length(const CORE_HOST_VERSION* version, uint8_t firstByte);

// Kind of a chunk of the negotiated format (CORE_CHUNK_*).
int core_chunk_kind(int videoFormat, const uint8_t* bytes, int length);

// Gives a chunk list's packet buffers back to `pool`.
void core_free_chunks(CORE_BUFFER_POOL* pool, CORE_FRAME_CHUNK* chunk);

// Packet buffers: room for maxPacketBytes + 16 bytes of datagram followed by one
// CORE_VIDEO_PACKET_ENTRY, lent by the video stream's pool (core_video_init makes it, sized by
// core_video_pool_buffers) and given back to it.
inline int core_video_shard_size(const CORE_STREAM_SETTINGS& settings) {
  return settings.maxPacketBytes + CORE_VIDEO_HEADER_LENGTH;
}
size_t core_video_packet_buffer_bytes(const CORE_STREAM_SETTINGS& settings);
size_t core_video_pool_buffers(const CORE_STREAM_SETTINGS& settings);
// The entry sits right after the datagram room, rounded up to its alignment.
inline int core_video_entry_offset(const CORE_STREAM_SETTINGS& settings) {
  constexpr int align = static_cast<int>(alignof(CORE_VIDEO_PACKET_ENTRY));
  return (core_video_shard_size(settings) + align - 1) / align * align;
}
inline CORE_VIDEO_PACKET_ENTRY* core_video_packet_entry(uint8_t* buffer, const CORE_STREAM_SETTINGS& settings) {
  return reinterpret_cast<CORE_VIDEO_PACKET_ENTRY*>(buffer + core_video_entry_offset(settings));
}
