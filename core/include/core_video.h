// Decode units of the streaming core: one encoded video frame as the core hands it to the
// decoder's submitDecodeUnit, with its bytes as a list of chunks.
#pragma once

#include "core.h"

#include <cstdint>

// Chunk kinds: what the bytes of one chunk hold.
#define CORE_CHUNK_PICTURE 0
#define CORE_CHUNK_SPS 1
#define CORE_CHUNK_PPS 2
#define CORE_CHUNK_VPS 3

struct CORE_FRAME_CHUNK {
  CORE_FRAME_CHUNK* next;
  uint8_t* bytes;
  int32_t byteCount;
  int32_t chunkKind;
  // The packet buffer given back with the chunk: the receive buffer of the packet whose payload
  // the chunk points into, or a buffer that holds a copy of the bytes at its start.
  void* allocation;
};

#define CORE_FRAME_KIND_PREDICTED 0
#define CORE_FRAME_KIND_KEY 1

// Results of submitDecodeUnit.
#define CORE_FRAME_OK 0
#define CORE_FRAME_NEED_IDR (-1)

struct CORE_ENCODED_FRAME {
  uint32_t frameIndex;
  int32_t frameKind;
  uint16_t hostLatencyTenthMs;  // 0 when the host does not tell
  uint64_t firstPacketUs;       // core_time_us when the first packet of the frame's first FEC block arrived
  uint64_t lastPacketUs;        // core_time_us when the frame's last packet (received or rebuilt) was queued
  uint64_t completedUs;         // core_time_us when the unit was built
  uint64_t displayAtUs;         // presentation time in microseconds
  uint32_t rtpClock;            // 90 kHz RTP timestamp of the frame's first packet
  int32_t totalBytes;
  CORE_FRAME_CHUNK* chunkList;
  uint8_t hdrActive;
  uint8_t colourSpace;
  CORE_QUEUE_ENTRY queueLink;  // the core's own link in the decode-unit queue
};
