// The layout of one video datagram: RTP header, video header with its FEC fields.
#include "video_packet.h"

// Turns a raw datagram into host-order fields, leaving the output untouched when the headers do
// not fit. The RTP fields are read big-endian, so this must run before
// core_rtp_header_to_little_endian.
bool core_video_read_packet(const uint8_t* datagram, int length, CORE_VIDEO_PACKET_FIELDS* out) {
  if (datagram == nullptr || length < 1) {
    return false;
  }
  int h = core_rtp_header_length(datagram, length);
  if (length < h + CORE_VIDEO_HEADER_LENGTH) {
    return false;
  }
  out->rtpHeaderLength = h;
  out->sequenceNumber = base::load_be16(datagram + CORE_RTP_OFFSET_SEQUENCE);
  out->timestamp = base::load_be32(datagram + CORE_RTP_OFFSET_TIMESTAMP);
  out->ssrc = base::load_be32(datagram + CORE_RTP_OFFSET_SSRC);
  const uint8_t* v = datagram + h;
  // The low 8 bits are not part of the index: 0x00000500 gives 5.
  out->streamPacketIndex = base::load_le32(v + CORE_VIDEO_OFFSET_PACKET_INDEX) >> 8;
  out->frameIndex = base::load_le32(v + CORE_VIDEO_OFFSET_FRAME_INDEX);
  out->flags = v[CORE_VIDEO_OFFSET_FLAGS];
  out->extraFlags = v[CORE_VIDEO_OFFSET_EXTRA_FLAGS];
  out->fecBlockNumber = static_cast<uint8_t>(core_video_fec_block(v[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS]));
  out->lastFecBlock = static_cast<uint8_t>(core_video_last_fec_block(v[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS]));
  uint32_t fec = base::load_le32(v + CORE_VIDEO_OFFSET_FEC_INFO);
  out->dataShards = core_fec_info_data_shards(fec);
  out->shardIndex = core_fec_info_shard_index(fec);
  out->fecPercentage = core_fec_info_percentage(fec);
  // Parity is derived and rounded up: 10 data shards at 25 percent give (250 + 99) / 100 = 3.
  out->parityShards = core_fec_parity_shards(out->dataShards, out->fecPercentage);
  // Without an extension the payload starts at 12 + 16 = 28; its length may be zero.
  out->payloadOffset = h + CORE_VIDEO_HEADER_LENGTH;
  out->payloadLength = length - out->payloadOffset;
  return true;
}
