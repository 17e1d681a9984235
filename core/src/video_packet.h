// Video datagrams: the RTP and video headers, their fields as the video path reads them, and
// whether a key frame has arrived.
#pragma once

#include "core.h"

#include <cstdint>

#pragma pack(push, 1)
struct CORE_RTP_HEADER {
  uint8_t rtpFlags;
  uint8_t payloadType;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t ssrc;
};
struct CORE_VIDEO_PACKET_HEADER {
  uint32_t streamPacketIndex;
  uint32_t frameIndex;
  uint8_t flags;
  uint8_t extraFlags;
  uint8_t multiFecFlags;
  uint8_t multiFecBlocks;
  uint32_t fecInfo;
};
#pragma pack(pop)

#define CORE_RTP_FLAG_EXTENSION 0x10
#define CORE_RTP_HEADER_LENGTH 12
#define CORE_RTP_EXTENSION_LENGTH 4
#define CORE_VIDEO_HEADER_LENGTH 16
#define CORE_VIDEO_FLAG_PICTURE_DATA 0x01
#define CORE_VIDEO_FLAG_EOF 0x02
#define CORE_VIDEO_FLAG_SOF 0x04
#define CORE_VIDEO_EXTRA_FLAG_LTR_ACK 0x01

struct CORE_VIDEO_PACKET_ENTRY {
  CORE_VIDEO_PACKET_ENTRY* next;
  CORE_VIDEO_PACKET_ENTRY* previous;
  uint8_t* packet;
  uint64_t blockReceiveUs;
  uint64_t receiveUs;  // when this packet entered the queue (a rebuilt one: when it was rebuilt)
  uint64_t presentationUs;
  uint32_t rtpTimestamp;
  int32_t length;
  uint8_t isParity;
};

// The fields of one video datagram as the video path reads them (host byte order).
struct CORE_VIDEO_PACKET_FIELDS {
  int rtpHeaderLength;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t streamPacketIndex;  // 24 bits
  uint32_t frameIndex;
  uint8_t flags;
  uint8_t extraFlags;
  uint8_t fecBlockNumber;
  uint8_t lastFecBlock;
  uint32_t dataShards;
  uint32_t shardIndex;
  uint32_t fecPercentage;
  uint32_t parityShards;
  int payloadOffset;
  int payloadLength;
};

int core_rtp_header_length(const uint8_t* datagram, int length);
bool core_video_read_packet(const uint8_t* datagram, int length, CORE_VIDEO_PACKET_FIELDS* out);
uint32_t core_fec_parity_shards(uint32_t dataShards, uint32_t percentage);
uint64_t core_rtp_timestamp_to_us(uint32_t timestamp);
void core_video_frame_received();
bool core_video_key_frame_received();
void core_video_reset_key_frame_received();
