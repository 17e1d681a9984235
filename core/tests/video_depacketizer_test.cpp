// The depacketizer as the queue feeds it: chunks and kinds, frame headers, times, losses and
// the decoder's key-frame requests.
#include "connection.h"
#include "core_instance.h"
#include "core_video.h"
#include "queue_buffer_cipher.h"
#include "video_depacketizer.h"
#include "video_packet.h"
#include "video_stream.h"
#include "video_test_support.h"

#include <base/byte_order.h>

namespace {

class DepacketizerTest : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    start();
  }
  VideoPacketizer host{test_host_params()};
};

TEST_F(DepacketizerTest, H264KeyFrameDropsAudAndSeiAndSplitsParameterSets) {
  Bytes sps = nal({0x67, 0x42, 0x00, 0x1f});
  Bytes pps = nal({0x68, 0xce, 0x3c, 0x80});
  Bytes idr = nal({0x65, 0x88}, 40);
  Bytes picture = concat({nal({0x09, 0x10}), nal({0x06, 0x05, 0x01}), sps, pps, idr});
  feed_all(host.packetize(1, true, picture));

  ASSERT_EQ(rec().units.size(), 1u);
  const SeenUnit& u = rec().units[0];
  ASSERT_EQ(u.chunks.size(), 3u);
  EXPECT_EQ(u.chunks[0].kind, CORE_CHUNK_SPS);
  EXPECT_EQ(u.chunks[0].bytes, sps);
  EXPECT_FALSE(u.chunks[0].pointsIntoPacket);
  EXPECT_EQ(u.chunks[1].kind, CORE_CHUNK_PPS);
  EXPECT_EQ(u.chunks[1].bytes, pps);
  EXPECT_FALSE(u.chunks[1].pointsIntoPacket);
  EXPECT_EQ(u.chunks[2].kind, CORE_CHUNK_PICTURE);
  EXPECT_TRUE(u.chunks[2].pointsIntoPacket);
  // The IDR slice runs to the end of the packet, padding included.
  ASSERT_GE(u.chunks[2].bytes.size(), idr.size());
  EXPECT_TRUE(std::equal(idr.begin(), idr.end(), u.chunks[2].bytes.begin()));
  EXPECT_EQ(u.frame.frameKind, CORE_FRAME_KIND_KEY);
  EXPECT_TRUE(core_instance.videoKeyFrameReceived.load());
}

TEST_F(DepacketizerTest, HevcKeyFrameYieldsVpsSpsPpsAndSlice) {
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H265;
  core_depacketizer_init(&core_instance.depacketizer);
  Bytes picture = concat({nal({0x46, 0x01, 0x50}), nal({0x40, 0x01, 0x0c}), nal({0x42, 0x01, 0x01}),
                          nal({0x44, 0x01, 0xc1}), nal({0x26, 0x01, 0xaf}, 30)});
  feed_all(host.packetize(1, true, picture));
  ASSERT_EQ(rec().units.size(), 1u);
  std::vector<int> kinds;
  for (const SeenChunk& c : rec().units[0].chunks) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<int>{CORE_CHUNK_VPS, CORE_CHUNK_SPS, CORE_CHUNK_PPS, CORE_CHUNK_PICTURE}));
}

TEST_F(DepacketizerTest, PredictedFrameLosesLeadingPpsAndKeepsMultiPacketData) {
  feed_all(host.packetize(1, true, h264_key_frame(50)));
  // A predicted frame over three packets, its first NAL unit a lone PPS.
  Bytes slice = nal({0x41, 0x9a}, 2500, 7);
  feed_all(host.packetize(2, false, concat({nal({0x68, 0xce}), slice})));
  ASSERT_EQ(rec().units.size(), 2u);
  const SeenUnit& u = rec().units[1];
  EXPECT_EQ(u.frame.frameKind, CORE_FRAME_KIND_PREDICTED);
  EXPECT_EQ(u.frame.frameIndex, 2u);
  EXPECT_EQ(u.chunks.size(), 3u);
  for (const SeenChunk& c : u.chunks) EXPECT_TRUE(c.pointsIntoPacket);
  ASSERT_GE(u.joined.size(), slice.size());
  EXPECT_TRUE(std::equal(slice.begin(), slice.end(), u.joined.begin()));
  // Everything after the slice is the last packet's zero padding.
  EXPECT_TRUE(std::all_of(u.joined.begin() + static_cast<long>(slice.size()), u.joined.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST(FrameHeaderLength, FollowsHostVersionAndFirstByte) {
  struct Case {
    CORE_HOST_VERSION version;
    uint8_t firstByte;
    int length;
  } cases[] = {
      {{7, 1, 450, 0}, 1, 8},  {{7, 1, 450, 0}, 0, 44}, {{7, 2, 0, 0}, 3, 44},   {{8, 0, 0, 0}, 0, 44},
      {{7, 1, 446, 0}, 0, 41}, {{7, 1, 449, 0}, 1, 8},  {{7, 1, 415, 0}, 0, 24}, {{7, 1, 445, 0}, 2, 24},
      {{7, 1, 350, 0}, 0, 8},  {{7, 1, 414, 0}, 0, 8},  {{7, 1, 320, 0}, 0, 12}, {{7, 1, 349, 0}, 1, 12},
      {{7, 1, 319, 0}, 0, 8},  {{7, 0, 9, 0}, 0, 8},    {{6, 0, 0, 0}, 0, 8},    {{5, 0, 0, 0}, 0, 8},
      {{4, 9, 9, 0}, 0, 0},    {{3, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_frame_header_length(&c.version, c.firstByte), c.length)
        << c.version.major << "." << c.version.minor << "." << c.version.patch << " byte " << int(c.firstByte);
  }
}

TEST_F(DepacketizerTest, LongFrameHeaderIsSkippedOnlyWhenThePayloadHoldsIt) {
  set_version(7, 1, 450, 0);
  // A 44-byte header (byte 0 not 1) in front of a key frame.
  standin::VideoParams params = test_host_params();
  params.frame_header = false;
  VideoPacketizer raw(params);
  Bytes header(44, 0);
  header[0] = 0;
  header[3] = 2;
  Bytes picture = h264_key_frame(30);
  feed_all(raw.packetize(1, true, concat({header, picture})));
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].chunks.size(), 3u);
  EXPECT_EQ(rec().units[0].chunks[0].kind, CORE_CHUNK_SPS);
}

TEST_F(DepacketizerTest, FirstPacketShorterThanTheLongHeaderSkipsNothing) {
  set_version(7, 1, 450, 0);
  standin::VideoParams params = test_host_params();
  params.frame_header = false;
  params.packet_size = 16 + 20;  // 20 payload bytes per packet
  core_instance.connection.settings.maxPacketBytes = params.packet_size;
  VideoPacketizer tiny(params);
  Bytes small = concat({Bytes{0, 9, 9}, nal({0x65, 0x88}, 11)});
  ASSERT_EQ(small.size(), 20u);
  // No parameter sets, so no key frame: leave the wait by hand to see the chunk.
  core_instance.depacketizer.waitingForIdr.store(0);
  for (const VideoPacket& p : tiny.packetize(1, false, small)) depacketize(p);
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].joined, nal({0x65, 0x88}, 11));
}

TEST_F(DepacketizerTest, SkippedFramesAreLoggedWithTheirRange) {
  // Straight to the depacketizer: the queue would report the gaps on its own first.
  for (const VideoPacket& p : host.packetize(1, true, h264_key_frame(20))) depacketize(p);
  for (const VideoPacket& p : host.packetize(2, false, h264_predicted_frame(20))) depacketize(p);
  for (const VideoPacket& p : host.packetize(5, false, h264_predicted_frame(20))) depacketize(p);
  EXPECT_TRUE(CoreLog::contains("Network dropped 2 frames (frames 3 to 4)\n"));
  for (const VideoPacket& p : host.packetize(7, false, h264_predicted_frame(20))) depacketize(p);
  EXPECT_TRUE(CoreLog::contains("Network dropped 1 frame (frame 6)\n"));
  EXPECT_EQ(rec().units.size(), 2u);
}

TEST_F(DepacketizerTest, PacketIndexGoingBackMarksTheFrameCorruptEvenAtAFrameStart) {
  feed_all(host.packetize(1, true, h264_key_frame(20)));
  auto frame2 = host.packetize(2, false, h264_predicted_frame(20));
  // Index one lower than the last accepted one (frame 1 had index 0): the stream packet index
  // is the top 24 bits of the video header's first little-endian word.
  const size_t streamIndex = host.header_length();
  for (VideoPacket& p : frame2) {
    p.bytes[streamIndex] = 0;
    p.bytes[streamIndex + 1] = 0xFF;
    p.bytes[streamIndex + 2] = 0xFF;
    p.bytes[streamIndex + 3] = 0xFF;
  }
  feed_all(frame2);
  EXPECT_TRUE(CoreLog::contains("Depacketizer detected corrupt frame: 2"));
  EXPECT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(core_instance.depacketizer.nextFrameNumber, 3u);
  EXPECT_GE(rec().idrRequests, 1);  // no key frame accepted yet: recovery is a key frame
}

// One bad packet from the host's own port that the queue let through, made from the first packet
// of frame 101 (a frame start): what it pushes ahead must not hold back the frames after it.
struct PushedAheadCase {
  const char* name;
  void (*spoil)(Bytes& packet, size_t videoHeader);
};
void PrintTo(const PushedAheadCase& c, std::ostream* os) {
  *os << c.name;
}

const PushedAheadCase kPushedAhead[] = {
    // Every later packet's index looks as if it went back, key frames' too.
    {"PacketIndex",
     [](Bytes& b, size_t h) { base::store_le32(b.data() + h, base::load_le32(b.data() + h) + (0x400000u << 8)); }},
    // Every later frame looks older than the one expected.
    {"FrameNumber",
     [](Bytes& b, size_t h) { base::store_le32(b.data() + h + 4, base::load_le32(b.data() + h + 4) + 0x10000); }},
};

class PushedAhead : public DepacketizerTest, public ::testing::WithParamInterface<PushedAheadCase> {};

TEST_P(PushedAhead, TheStreamAfterItRestartsAtTheNextKeyFrame) {
  auto deliver = [&](const VideoPacket& p) { depacketize(p); };
  stream_live(host, 1, 100, deliver);
  ASSERT_EQ(rec().units.size(), 100u);
  VideoPacketizer peek = host;
  VideoPacket bad = peek.packetize(101, false, h264_predicted_frame(2500, 101)).front();
  GetParam().spoil(bad.bytes, host.header_length());
  depacketize(bad);
  stream_live(host, 101, 130, deliver);
  // The frame after the bad packet is given up, the key frame asked for then comes next.
  expect_picture_restarted(100, 103, 130);
}

INSTANTIATE_TEST_SUITE_P(BadPacket, PushedAhead, ::testing::ValuesIn(kPushedAhead),
                         [](const auto& info) { return std::string(info.param.name); });

// The queue gives up a frame that was never the stream's (a bad datagram's block): the stream's
// numbering shows no gap after it, yet the key frame that the wait needs is asked for at the end
// of the next frame.
TEST_F(DepacketizerTest, LossOfAFrameOutsideTheStreamAsksForTheKeyFrameItWaitsFor) {
  auto deliver = [&](const VideoPacket& p) { depacketize(p); };
  stream_live(host, 1, 100, deliver);
  ASSERT_EQ(rec().units.size(), 100u);
  core_depacketizer_notify_frame_loss(&core_instance.depacketizer, 100 + (1u << 30), false);
  stream_live(host, 101, 130, deliver);
  expect_picture_restarted(100, 102, 130);
}

TEST_F(DepacketizerTest, Av1FrameIsTrimmedToItsLastPayloadLengthOrDroppedWhenItLies) {
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_AV1_MAIN8;
  core_depacketizer_init(&core_instance.depacketizer);
  Bytes picture(1500);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(1 + i % 200);
  feed_all(host.packetize(1, true, picture));
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].joined, picture);
  EXPECT_EQ(rec().units[0].frame.frameKind, CORE_FRAME_KIND_KEY);

  // A last payload length larger than the last packet holds.
  auto lying = host.packetize(2, false, picture);
  const size_t h = host.header_length();
  // 1024 bytes announced; the last packet has room for 1008.
  lying[0].bytes[h + 16 + 4] = 0x00;
  lying[0].bytes[h + 16 + 5] = 0x04;
  // The change breaks the parity of the block, so send data packets only.
  for (VideoPacket& p : lying)
    if (!p.parity) feed(p.bytes);
  EXPECT_TRUE(CoreLog::contains("Invalid last payload length for packet size on frame 2: "));
  EXPECT_EQ(rec().units.size(), 1u);
  EXPECT_GE(rec().idrRequests + static_cast<int>(rec().rfiRanges.size()), 1);
}

TEST_F(DepacketizerTest, DecoderKeyFrameRequestLetsOnlyTheNextKeyFrameThrough) {
  feed_all(host.packetize(1, true, h264_key_frame(20)));
  rec().submitResults = {CORE_FRAME_NEED_IDR};
  feed_all(host.packetize(2, false, h264_predicted_frame(20)));
  EXPECT_TRUE(CoreLog::contains("Requesting IDR frame on behalf of DR\n"));
  EXPECT_EQ(rec().idrRequests, 1);
  feed_all(host.packetize(3, false, h264_predicted_frame(20)));
  feed_all(host.packetize(4, false, h264_predicted_frame(20)));
  EXPECT_EQ(rec().units.size(), 2u);
  feed_all(host.packetize(5, true, h264_key_frame(20)));
  feed_all(host.packetize(6, false, h264_predicted_frame(20)));
  ASSERT_EQ(rec().units.size(), 4u);
  EXPECT_EQ(rec().units[2].frame.frameIndex, 5u);
  EXPECT_EQ(rec().units[3].frame.frameIndex, 6u);
}

TEST_F(DepacketizerTest, ConsecutiveDropLimitRequestsOneKeyFrameAndRestarts) {
  // No key frame ever: every frame waits for one.
  for (uint32_t f = 1; f <= 120; ++f) feed_all(host.packetize(f, false, h264_predicted_frame(10)));
  EXPECT_EQ(rec().units.size(), 0u);
  EXPECT_EQ(rec().idrRequests, 1);
  EXPECT_EQ(core_instance.depacketizer.consecutiveDrops, 0);
  std::vector<std::string> lines = CoreLog::take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Reached consecutive drop limit\n")), 1);
  for (uint32_t f = 121; f <= 239; ++f) feed_all(host.packetize(f, false, h264_predicted_frame(10)));
  EXPECT_EQ(rec().idrRequests, 1);
}

TEST_F(DepacketizerTest, SixteenthUnitOverflowsTheQueueAndLosesAll) {
  core_instance.connection.video.videoCapabilityMask = 0;
  core_video_destroy(&core_instance.videoStream);
  core_video_init(&core_instance.videoStream);
  feed_all(host.packetize(1, true, h264_key_frame(20)));
  for (uint32_t f = 2; f <= 15; ++f) feed_all(host.packetize(f, false, h264_predicted_frame(20)));
  EXPECT_EQ(core_queue_count(&core_instance.depacketizer.decodeUnitQueue), 15);
  EXPECT_FALSE(CoreLog::contains("Video decode unit queue overflow\n"));
  feed_all(host.packetize(16, false, h264_predicted_frame(20)));
  EXPECT_TRUE(CoreLog::contains("Video decode unit queue overflow\n"));
  EXPECT_EQ(core_queue_count(&core_instance.depacketizer.decodeUnitQueue), 0);
  EXPECT_EQ(rec().idrRequests, 1);
  EXPECT_EQ(core_instance.depacketizer.waitingForIdr.load(), 1);
}

TEST_F(DepacketizerTest, DecodeUnitsCarryTimesLatencyAndColour) {
  uint64_t before = core_time_us();
  rec().hdrOn = 0;
  const std::vector<VideoPacket> frame1 = host.packetize(1, true, h264_key_frame(20), CORE_VIDEO_EXTRA_FLAG_LTR_ACK);
  feed_all(frame1);
  rec().hdrOn = 1;
  const std::vector<VideoPacket> frame2 = host.packetize(2, false, h264_predicted_frame(20));
  feed_all(frame2);
  const uint32_t timestamps[] = {rtp_timestamp_of(frame1[0]), rtp_timestamp_of(frame2[0])};
  uint64_t after = core_time_us();
  ASSERT_EQ(rec().units.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const CORE_ENCODED_FRAME& f = rec().units[i].frame;
    EXPECT_GE(f.firstPacketUs, before);
    EXPECT_LE(f.firstPacketUs, f.completedUs);
    EXPECT_LE(f.completedUs, after);
    EXPECT_EQ(f.frameIndex, i + 1);
    EXPECT_EQ(f.rtpClock, timestamps[i]);
    EXPECT_EQ(f.displayAtUs, static_cast<uint64_t>(timestamps[i]) * 1000 / 90);
    EXPECT_EQ(f.hostLatencyTenthMs, 25);  // an alternative host says its latency
  }
  EXPECT_EQ(rec().units[0].frame.hdrActive, 0);
  EXPECT_EQ(rec().units[0].frame.colourSpace, 1);
  EXPECT_EQ(rec().units[1].frame.hdrActive, 1);
  EXPECT_EQ(rec().units[1].frame.colourSpace, 2);
  ASSERT_EQ(rec().ltrAcks.size(), 2u);
  EXPECT_EQ(rec().ltrAcks[0], std::make_pair(1u, true));
  EXPECT_EQ(rec().ltrAcks[1], std::make_pair(2u, false));
}

TEST_F(DepacketizerTest, DisplayTimeOfFrameZeroWithTimestampZeroIsZero) {
  set_version(7, 1, 431, 0);  // not the alternative kind: latency stays 0
  core_instance.videoStream.queue.currentFrame = 0;
  core_instance.depacketizer.nextFrameNumber = 0;
  feed_all(host.packetize(0, true, h264_key_frame(20)));
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].frame.rtpClock, 0u);
  EXPECT_EQ(rec().units[0].frame.displayAtUs, 0u);
  EXPECT_EQ(rec().units[0].frame.hostLatencyTenthMs, 0);
}

TEST(FindStartCode, SkipsTheCurrentCodeAndStopsAtTheNext) {
  const uint8_t bytes[] = {0, 0, 1, 0x65, 7, 7, 0, 0, 0, 1, 0x41, 9};
  int offset = 0, remaining = sizeof(bytes);
  EXPECT_TRUE(core_find_start_code(bytes, &offset, &remaining));
  EXPECT_EQ(offset, 6);
  EXPECT_TRUE(core_find_start_code(bytes, &offset, &remaining) == false);
  EXPECT_EQ(offset, static_cast<int>(sizeof(bytes)));
  EXPECT_EQ(remaining, 0);
  // A 3-byte code in the last three bytes is not looked for.
  const uint8_t tail[] = {5, 5, 0, 0, 1};
  offset = 0;
  remaining = sizeof(tail);
  EXPECT_FALSE(core_find_start_code(tail, &offset, &remaining));
}

TEST(ChunkKind, ClassifiesByNalHeader) {
  struct Case {
    int format;
    Bytes bytes;
    int kind;
  } cases[] = {
      {CORE_VIDEO_FORMAT_H264, {0, 0, 0, 1, 0x67, 1}, CORE_CHUNK_SPS},
      {CORE_VIDEO_FORMAT_H264, {0, 0, 1, 0x68}, CORE_CHUNK_PPS},
      {CORE_VIDEO_FORMAT_H264, {0, 0, 0, 1}, CORE_CHUNK_PICTURE},  // 4-byte code needs more bytes
      {CORE_VIDEO_FORMAT_H264, {0, 0, 1, 0x65, 1}, CORE_CHUNK_PICTURE},
      {CORE_VIDEO_FORMAT_H265, {0, 0, 0, 1, 0x40, 1}, CORE_CHUNK_VPS},
      {CORE_VIDEO_FORMAT_H265, {0, 0, 1, 0x42, 1}, CORE_CHUNK_SPS},
      {CORE_VIDEO_FORMAT_H265, {0, 0, 1, 0x44, 1}, CORE_CHUNK_PPS},
      {CORE_VIDEO_FORMAT_AV1_MAIN8, {0, 0, 1, 0x67, 1}, CORE_CHUNK_PICTURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_chunk_kind(c.format, c.bytes.data(), static_cast<int>(c.bytes.size())), c.kind);
  }
}

}  // namespace
