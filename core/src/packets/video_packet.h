// Video datagrams: the RTP and video headers, their fields as the video path reads them, and
// whether a key frame has arrived.
#pragma once

#include "core.h"

#include <base/byte_order.h>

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

#define CORE_RTP_VERSION_2 0x80  // the first byte of an RTP header without padding, extension or CSRCs
#define CORE_RTP_FLAG_EXTENSION 0x10
#define CORE_RTP_OFFSET_PAYLOAD_TYPE 1
#define CORE_RTP_OFFSET_SEQUENCE 2   // u16, big-endian
#define CORE_RTP_OFFSET_TIMESTAMP 4  // u32, big-endian
#define CORE_RTP_OFFSET_SSRC 8       // u32, big-endian

// As a datagram arrives the receive path turns its RTP sequence number, timestamp and SSRC from
// network order to little-endian in place (core_rtp_header_to_little_endian); the queues read and
// write them there through these.
inline uint16_t core_rtp_sequence(const uint8_t* packet) {
  return base::load_le16(packet + CORE_RTP_OFFSET_SEQUENCE);
}
inline uint32_t core_rtp_timestamp(const uint8_t* packet) {
  return base::load_le32(packet + CORE_RTP_OFFSET_TIMESTAMP);
}
inline uint32_t core_rtp_ssrc(const uint8_t* packet) {
  return base::load_le32(packet + CORE_RTP_OFFSET_SSRC);
}
inline void core_rtp_set_sequence(uint8_t* packet, uint16_t sequence) {
  base::store_le16(packet + CORE_RTP_OFFSET_SEQUENCE, sequence);
}
inline void core_rtp_set_timestamp(uint8_t* packet, uint32_t timestamp) {
  base::store_le32(packet + CORE_RTP_OFFSET_TIMESTAMP, timestamp);
}
inline void core_rtp_set_ssrc(uint8_t* packet, uint32_t ssrc) {
  base::store_le32(packet + CORE_RTP_OFFSET_SSRC, ssrc);
}
#define CORE_RTP_HEADER_LENGTH 12
#define CORE_RTP_EXTENSION_LENGTH 4
#define CORE_VIDEO_HEADER_LENGTH 16
#define CORE_VIDEO_FLAG_PICTURE_DATA 0x01
#define CORE_VIDEO_FLAG_EOF 0x02
#define CORE_VIDEO_FLAG_SOF 0x04
#define CORE_VIDEO_EXTRA_FLAG_LTR_ACK 0x01
// Flag bits of a packet that starts a frame: the start flag, with data and end flags allowed.
#define CORE_VIDEO_FLAGS_START_MASK 0xFC

// Offsets in the video header that follows the RTP header (multi-byte fields little-endian).
#define CORE_VIDEO_OFFSET_PACKET_INDEX 0  // u32; the stream packet index is its top 24 bits
#define CORE_VIDEO_OFFSET_FRAME_INDEX 4
#define CORE_VIDEO_OFFSET_FLAGS 8
#define CORE_VIDEO_OFFSET_EXTRA_FLAGS 9
#define CORE_VIDEO_OFFSET_MULTI_FEC_FLAGS 10
#define CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS 11
#define CORE_VIDEO_OFFSET_FEC_INFO 12
// What a host without multi-block FEC means: one block per frame.
#define CORE_VIDEO_MULTI_FEC_FLAGS_SINGLE 0x10

// An encrypted video datagram: the GCM IV, the frame index in plain (u32, little-endian), the GCM
// tag, then the ciphertext of the plain datagram. A packet of the stream loses the prefix's room.
#define CORE_VIDEO_ENCRYPTED_OFFSET_IV 0
#define CORE_VIDEO_ENCRYPTED_OFFSET_FRAME_INDEX 12
#define CORE_VIDEO_ENCRYPTED_OFFSET_TAG 16
#define CORE_VIDEO_ENCRYPTED_PREFIX 32  // the tag's end: where the ciphertext starts

// The stream packet index counts in 24 bits; a step of half the range or more goes backwards.
#define CORE_VIDEO_PACKET_INDEX_MASK 0xFFFFFFu
#define CORE_VIDEO_PACKET_INDEX_BACKWARDS 0x800000u

// Frame types in byte 3 of a frame's first payload.
#define CORE_VIDEO_FRAME_PREDICTED 1
#define CORE_VIDEO_FRAME_KEY 2
#define CORE_VIDEO_FRAME_INVALIDATION_INTRA 4
#define CORE_VIDEO_FRAME_INVALIDATION_PREDICTED 5
#define CORE_VIDEO_FRAME_NO_EFFECT 0x68

// The FEC block of a packet and the frame's last one, from the multi-FEC blocks byte.
inline int core_video_fec_block(uint8_t multiFecBlocks) {
  return (multiFecBlocks >> 4) & 0x3;
}
inline int core_video_last_fec_block(uint8_t multiFecBlocks) {
  return (multiFecBlocks >> 6) & 0x3;
}
inline uint8_t core_video_multi_fec_blocks(int block, int lastBlock) {
  return static_cast<uint8_t>((lastBlock << 6) | (block << 4));
}
// The fields of the FEC info word.
inline uint32_t core_fec_info_data_shards(uint32_t fecInfo) {
  return fecInfo >> 22;
}
inline uint32_t core_fec_info_shard_index(uint32_t fecInfo) {
  return (fecInfo >> 12) & 0x3FF;
}
inline uint32_t core_fec_info_percentage(uint32_t fecInfo) {
  return (fecInfo >> 4) & 0xFF;
}

struct CORE_VIDEO_PACKET_ENTRY {
  CORE_VIDEO_PACKET_ENTRY* next;
  CORE_VIDEO_PACKET_ENTRY* previous;
  uint8_t* packet;
  uint64_t blockReceiveUs;
  uint64_t receiveUs;  // when its block was complete: the arrival of the packet that completed it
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

// These three run for every datagram on the receive thread, so they are inline.
inline int core_rtp_header_length(const uint8_t* datagram, int length) {
  if (length < 1) {
    return CORE_RTP_HEADER_LENGTH;
  }
  return (datagram[0] & CORE_RTP_FLAG_EXTENSION) ? CORE_RTP_HEADER_LENGTH + CORE_RTP_EXTENSION_LENGTH
                                                 : CORE_RTP_HEADER_LENGTH;
}
inline uint32_t core_fec_parity_shards(uint32_t dataShards, uint32_t percentage) {
  return (dataShards * percentage + 99) / 100;
}
inline uint64_t core_rtp_timestamp_to_us(uint32_t timestamp) {
  return static_cast<uint64_t>(timestamp) * 1000u / 90u;
}
bool core_video_read_packet(const uint8_t* datagram, int length, CORE_VIDEO_PACKET_FIELDS* out);
