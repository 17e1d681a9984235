// The stand-in host's video packetizer as the video path's tests and benchmarks use it: the
// packets come from the host's own implementation, written apart from the core.
#pragma once

#include "video_packetizer.h"
#include "video_test_pictures.h"

#include <base/byte_order.h>

#include <cstdint>

using standin::VideoPacket;
using standin::VideoPacketizer;

// A host of 7.1.431 (FEC blocks numbered in the header, the 8-byte frame header) of the
// alternative kind, which says its latency (2.5 ms): 1024-byte packets without the RTP extension
// and 20% parity, a frame in one block unless `maxBlockData` cuts it.
inline standin::VideoParams test_host_params(int maxBlockData = 0) {
  standin::VideoParams params;
  params.version = standin::HostVersion{7, 1, 431, -1};
  params.codec = standin::Codec::H264;
  params.packet_size = 1024;
  params.fec_percent = 20;
  params.max_block_data = maxBlockData;
  params.rtp_extension = false;
  params.host_latency_tenth_ms = 25;
  return params;
}

// The RTP timestamp a packet carries.
inline uint32_t rtp_timestamp_of(const VideoPacket& packet) {
  return base::load_be32(packet.bytes.data() + 4);
}
