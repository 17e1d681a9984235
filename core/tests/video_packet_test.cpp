/*
 * Checks how a raw video datagram is decoded into its header fields, and the arithmetic derived
 * from them. A helper builds datagrams byte by byte, so the expected values rest on the wire
 * layout rather than on the parser's own structures. The tests then cover field extraction, the
 * shortest accepted length and the rounding of parity counts.
 */
#include "test_support.h"
#include "video_packet.h"

#include <vector>

namespace {

std::vector<uint8_t> datagram(bool extension, uint32_t fecInfo, uint8_t blocks, int payload = 4) {
  // The vector starts zeroed, so the optional four extension bytes stay zero and only the 0x90
  // first byte announces them.
  std::vector<uint8_t> d(12 + (extension ? 4 : 0));
  d[0] = extension ? 0x90 : 0x80;
  d[2] = 0x12;
  d[3] = 0x34;  // sequence 0x1234
  d[4] = 0x00;
  d[5] = 0x01;
  d[6] = 0x5F;
  d[7] = 0x90;  // timestamp 90000
  d[8] = 0xDE;
  d[9] = 0xAD;
  d[10] = 0xBE;
  d[11] = 0xEF;
  // Multi-byte values here are little-endian, unlike the big-endian RTP fields above.
  const uint8_t header[16] = {0x78,
                              0x56,
                              0x34,
                              0x12,
                              7,
                              0,
                              0,
                              0,
                              0x05,
                              0x01,
                              0,
                              blocks,
                              static_cast<uint8_t>(fecInfo),
                              static_cast<uint8_t>(fecInfo >> 8),
                              static_cast<uint8_t>(fecInfo >> 16),
                              static_cast<uint8_t>(fecInfo >> 24)};
  d.insert(d.end(), header, header + 16);
  for (int i = 0; i < payload; ++i) d.push_back(static_cast<uint8_t>(i));
  return d;
}

TEST(VideoPacket, ReadsHeadersAndFecFields) {
  // Data shard count, shard index and FEC percentage share one 32-bit word, at bits 22, 12 and 4.
  uint32_t fec = (10u << 22) | (3u << 12) | (20u << 4);
  auto d = datagram(false, fec, 0x90);  // block 1 of last block 2
  CORE_VIDEO_PACKET_FIELDS f{};
  ASSERT_TRUE(core_video_read_packet(d.data(), static_cast<int>(d.size()), &f));
  EXPECT_EQ(12, f.rtpHeaderLength);
  EXPECT_EQ(0x1234, f.sequenceNumber);
  EXPECT_EQ(90000u, f.timestamp);
  EXPECT_EQ(0xDEADBEEFu, f.ssrc);
  // The stored word is 0x12345678; the index is that value without its low 8 bits.
  EXPECT_EQ(0x123456u, f.streamPacketIndex);
  EXPECT_EQ(7u, f.frameIndex);
  EXPECT_EQ(CORE_VIDEO_FLAG_PICTURE_DATA | CORE_VIDEO_FLAG_SOF, f.flags);
  EXPECT_EQ(CORE_VIDEO_EXTRA_FLAG_LTR_ACK, f.extraFlags);
  EXPECT_EQ(1, f.fecBlockNumber);
  EXPECT_EQ(2, f.lastFecBlock);
  EXPECT_EQ(10u, f.dataShards);
  EXPECT_EQ(3u, f.shardIndex);
  EXPECT_EQ(20u, f.fecPercentage);
  // Not carried in the datagram: 20 percent of 10 data shards gives 2.
  EXPECT_EQ(2u, f.parityShards);
  EXPECT_EQ(28, f.payloadOffset);
  EXPECT_EQ(4, f.payloadLength);
  // The RTP video clock runs at 90 kHz, so 90000 ticks are one second.
  EXPECT_EQ(1000000u, core_rtp_timestamp_to_us(f.timestamp));
}

TEST(VideoPacket, MinimumLengthDependsOnRtpExtension) {
  auto plain = datagram(false, 0, 0, 0);
  auto ext = datagram(true, 0, 0, 0);
  CORE_VIDEO_PACKET_FIELDS f{};
  // 12 RTP bytes plus 16 video header bytes make 28; an empty payload is accepted.
  EXPECT_TRUE(core_video_read_packet(plain.data(), 28, &f));
  EXPECT_FALSE(core_video_read_packet(plain.data(), 27, &f));
  EXPECT_TRUE(core_video_read_packet(ext.data(), 32, &f));
  EXPECT_EQ(16, f.rtpHeaderLength);
  EXPECT_EQ(32, f.payloadOffset);
  EXPECT_FALSE(core_video_read_packet(ext.data(), 31, &f));
  EXPECT_FALSE(core_video_read_packet(ext.data(), 0, &f));
}

TEST(VideoPacket, ParityShardsRoundUp) {
  EXPECT_EQ(2u, core_fec_parity_shards(10, 20));
  EXPECT_EQ(5u, core_fec_parity_shards(10, 50));
  EXPECT_EQ(0u, core_fec_parity_shards(10, 0));
  EXPECT_EQ(1u, core_fec_parity_shards(1, 1));
  // 25 percent of 13 is 3.25, which rounds up to 4.
  EXPECT_EQ(4u, core_fec_parity_shards(13, 25));
}

}  // namespace
