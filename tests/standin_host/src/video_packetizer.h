// RTP video as the host sends it: a frame's bytes behind the per-frame header, cut into data
// packets of one size, grouped into FEC blocks, each block followed by its Reed-Solomon parity.
//
// Datagram: RTP header (12 bytes, or 16 with the extension bit 0x10), the 16-byte video header
// (little-endian: stream packet index << 8, frame index, flags, extra flags, multi-FEC flags,
// multi-FEC blocks, FEC info), then the payload. Every data packet carries packet_size - 16
// payload bytes (the last one padded with zeros), so a data datagram is header + packet_size
// bytes. Parity covers whole datagrams padded to packet_size + 16 bytes; a parity packet then
// has its RTP header, frame index, block byte and FEC info written over the parity bytes, the
// fields a receiver reads from it (and rewrites in the data packets it rebuilds).
#pragma once

#include <cstdint>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "host_version.h"
#include "sdp.h"

namespace standin {

struct VideoParams {
  HostVersion version;
  Codec codec = Codec::H264;
  int packet_size = 1024;
  int fec_percent = 20;
  int min_parity = 0;
  int max_block_data = 0;  // data packets per block; 0 puts a frame in one block while it fits
  bool rtp_extension = true;
  uint16_t first_sequence = 0;
  uint32_t ssrc = 0x4F52564Eu;
  int fps = 60;
  uint16_t host_latency_tenth_ms = 15;
  bool frame_header = true;  // false: the picture passed in brings its own header, or none
};

struct VideoPacket {
  Bytes bytes;
  uint16_t sequence = 0;
  uint32_t frame = 0;
  int block = 0, last_block = 0;
  int shard = 0, data_shards = 0, parity_shards = 0, fec_percent = 0;
  bool parity = false;
};

// Picture bytes of a synthetic frame: Annex B NAL units for H.264 and HEVC (parameter sets and an
// IDR slice for a key frame, one non-IDR slice otherwise), a temporal unit for AV1. Slice bytes
// never contain 0, so no start code hides in them and trailing zeros are always padding.
Bytes make_picture(Codec codec, uint32_t frame, bool key, int bytes);

// The per-frame header the host puts in front of a frame's picture for this host version.
Bytes make_frame_header(const HostVersion& v, uint16_t latency, uint8_t frame_type, uint16_t last_payload_length);

class VideoPacketizer {
 public:
  explicit VideoPacketizer(const VideoParams& params);
  // Frames are numbered from 1; frame_type 2 is a key frame, 1 a predicted one.
  // extra_flags goes into every data packet's header (an LTR acknowledgement, for one).
  std::vector<VideoPacket> packetize(uint32_t frame, bool key, const Bytes& picture, uint8_t extra_flags = 0);
  size_t header_length() const { return params_.rtp_extension ? 16 : 12; }
  size_t shard_size() const { return static_cast<size_t>(params_.packet_size) + 16; }
  size_t payload_per_packet() const { return static_cast<size_t>(params_.packet_size) - 16; }
  uint16_t next_sequence() const { return sequence_; }

 private:
  void write_rtp(Bytes& b, uint16_t seq, uint32_t timestamp) const;
  VideoParams params_;
  uint16_t sequence_;
  uint32_t stream_index_ = 0;
};

// Encrypted video datagram: 12-byte IV, frame index (u32 little-endian), GCM tag, ciphertext.
class VideoSealer {
 public:
  explicit VideoSealer(const Key16& key) : key_(key) {}
  std::optional<Bytes> seal(const Bytes& datagram, uint32_t frame);

 private:
  Key16 key_;
  uint64_t counter_ = 0;
};

}  // namespace standin
