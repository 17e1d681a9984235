// The reader of video datagrams: RTP header, video header and FEC fields.
#include "video_packet.h"

#include <cstdlib>
#include <cstring>

// Reads one datagram from an exact-size heap copy and aborts if the accepted fields contradict its
// size or each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  std::memcpy(copy, data, size);
  CORE_VIDEO_PACKET_FIELDS fields;
  if (core_video_read_packet(copy, static_cast<int>(size), &fields)) {
    // Header and payload must cover the datagram exactly: with 100 bytes and an offset of 32, the
    // length must be 68.
    if (fields.payloadOffset + fields.payloadLength != static_cast<int>(size)) std::abort();
    if (fields.payloadLength < 0 || fields.shardIndex > 0x3FF || fields.fecBlockNumber > 3) std::abort();
    if (fields.parityShards != core_fec_parity_shards(fields.dataShards, fields.fecPercentage)) std::abort();
  }
  std::free(copy);
  return 0;
}
