// The RTP video queue with the depacketizer behind it: FEC blocks, recovery, rejection of
// duplicates and stale packets, abandoned blocks and their loss reports.
#include "core_video.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_queue.h"
#include "video_stream.h"
#include "video_test_support.h"

#include "core_clock.h"

#include <base/byte_order.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>

namespace {

class VideoQueueTest : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    start();
  }

  // Frames 1..count (key frame first) with `lose(frame, packet)` deciding what the network drops.
  template <typename Lose>
  void stream(VideoPacketizer& host, uint32_t count, int sliceBytes, Lose lose) {
    for (uint32_t f = 1; f <= count; ++f) {
      Bytes picture = f == 1 ? h264_key_frame(sliceBytes, f) : h264_predicted_frame(sliceBytes, f);
      expected.push_back(picture);
      for (const VideoPacket& p : host.packetize(f, f == 1, picture)) {
        if (!lose(f, p)) feed(p.bytes);
      }
    }
  }
  // Every unit's bytes begin with the picture sent, followed only by padding.
  void expect_pictures_intact() {
    for (const SeenUnit& u : rec().units) {
      ASSERT_GE(u.frame.frameIndex, 1u);
      const Bytes& picture = expected[u.frame.frameIndex - 1];
      ASSERT_GE(u.joined.size(), picture.size()) << "frame " << u.frame.frameIndex;
      EXPECT_TRUE(std::equal(picture.begin(), picture.end(), u.joined.begin())) << "frame " << u.frame.frameIndex;
      EXPECT_TRUE(std::all_of(u.joined.begin() + static_cast<long>(picture.size()), u.joined.end(),
                              [](uint8_t b) { return b == 0; }));
    }
  }
  std::vector<Bytes> expected;
};

struct LossCase {
  const char* name;
  int maxBlockData;
  bool extension;
  uint16_t firstSequence;  // the queue is taken to have reached it already
};

class OneLossPerBlock : public VideoQueueTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(OneLossPerBlock, Repairs120FramesCompletelyInOrderKeyFrameFirst) {
  standin::VideoParams params = test_host_params(GetParam().maxBlockData);
  params.rtp_extension = GetParam().extension;
  params.first_sequence = GetParam().firstSequence;
  core_instance.videoStream.queue.nextContiguousSeq = params.first_sequence;
  VideoPacketizer host(params);
  std::mt19937 random(7);
  // One data packet of every block lost, a different one each time.
  int currentBlock = -1;
  uint32_t currentFrame = 0;
  int victim = 0;
  stream(host, 120, 9000, [&](uint32_t f, const VideoPacket& p) {
    if (f != currentFrame || p.block != currentBlock) {
      currentFrame = f;
      currentBlock = p.block;
      victim = static_cast<int>(random() % static_cast<unsigned>(p.data_shards));
    }
    return !p.parity && p.shard == victim;
  });
  ASSERT_EQ(rec().units.size(), 120u);
  for (uint32_t i = 0; i < 120; ++i) EXPECT_EQ(rec().units[i].frame.frameIndex, i + 1);
  EXPECT_EQ(rec().units[0].frame.frameKind, CORE_FRAME_KIND_KEY);
  EXPECT_EQ(rec().units[1].frame.frameKind, CORE_FRAME_KIND_PREDICTED);
  expect_pictures_intact();
  EXPECT_EQ(rec().idrRequests, 0);
  EXPECT_TRUE(rec().rfiRanges.empty());
  EXPECT_FALSE(CoreLog::contains("Unrecoverable"));
  // Each repair hands over a status of its block.
  EXPECT_GE(rec().fecStatuses.size(), 120u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OneLossPerBlock,
                         ::testing::Values(LossCase{"OneBlock", 0, false, 0}, LossCase{"ThreeBlocks", 3, false, 0},
                                           LossCase{"Extension", 4, true, 0},
                                           // 9 packets per frame: the sequence wraps inside a block.
                                           LossCase{"Wrapping", 0, false, 65530}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames of changing size make blocks of changing shape; each repair must use the codec of its
// own block's shape, and a shape seen before is repaired without a new codec while it is kept.
TEST_F(VideoQueueTest, RepairsAfterShapeChangesUseTheCodecOfTheirOwnShape) {
  VideoPacketizer host{test_host_params()};
  // Three shapes twice over, then nine more (more than the queue keeps) and the fourth frame's
  // shape again, which has given way by then.
  const std::vector<int> sizes = {3000, 9000, 5000, 3000, 9000,  5000,  1000,  2000,
                                  4000, 6000, 7000, 8000, 10000, 11000, 12000, 3000};
  std::set<std::pair<int, int>> shapes;
  uint64_t createdAfterSix = 0;
  size_t shapesAfterSix = 0;
  for (uint32_t f = 1; f <= sizes.size(); ++f) {
    Bytes picture = f == 1 ? h264_key_frame(sizes[f - 1], f) : h264_predicted_frame(sizes[f - 1], f);
    expected.push_back(picture);
    for (const VideoPacket& p : host.packetize(f, f == 1, picture)) {
      shapes.emplace(p.data_shards, p.parity_shards);
      if (p.parity || p.shard != 1) feed(p.bytes);
    }
    if (f == 6) {
      createdAfterSix = core_instance.videoStream.queue.codecs.created();
      shapesAfterSix = shapes.size();
    }
  }
  ASSERT_EQ(rec().units.size(), sizes.size());
  expect_pictures_intact();
  EXPECT_EQ(createdAfterSix, shapesAfterSix);
  EXPECT_GT(shapes.size(), static_cast<size_t>(CORE_RS_CODEC_CACHE::kShapes));
  EXPECT_EQ(core_instance.videoStream.queue.codecs.created(), shapes.size() + 1);
}

TEST_F(VideoQueueTest, CompleteBlockNeedsNoRecoveryAndFreesItsParity) {
  VideoPacketizer host{test_host_params()};
  stream(host, 3, 3000, [](uint32_t, const VideoPacket&) { return false; });
  ASSERT_EQ(rec().units.size(), 3u);
  expect_pictures_intact();
  // A status message is made only for a recovery or an abandoned block.
  EXPECT_TRUE(rec().fecStatuses.empty());
}

TEST_F(VideoQueueTest, LosingMoreThanTheParityIsUnrecoverableAndAsksForAKeyFrame) {
  VideoPacketizer host{test_host_params()};
  // Frame 2 (4 data, 1 parity) loses two data packets.
  stream(host, 3, 4000, [](uint32_t f, const VideoPacket& p) { return f == 2 && !p.parity && p.shard < 2; });
  EXPECT_TRUE(CoreLog::contains("Unrecoverable frame 2: 2+1=3 received < 4 needed\n"));
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].frame.frameIndex, 1u);
  // Without reference-frame invalidation the only recovery is a key frame.
  EXPECT_EQ(rec().idrRequests, 1);
  EXPECT_TRUE(rec().rfiRanges.empty());
}

TEST_F(VideoQueueTest, LossAfterAnAcceptedKeyFrameAsksToInvalidateTheLostRange) {
  enable_rfi();
  core_depacketizer_init(&core_instance.depacketizer);
  VideoPacketizer host{test_host_params()};
  stream(host, 4, 4000, [](uint32_t f, const VideoPacket& p) { return f == 3 && !p.parity && p.shard < 2; });
  EXPECT_TRUE(CoreLog::contains("Unrecoverable frame 3: "));
  EXPECT_EQ(rec().idrRequests, 0);
  ASSERT_FALSE(rec().rfiRanges.empty());
  // Frame 2 was the last one handed over; the range starts after it.
  EXPECT_EQ(rec().rfiRanges.front().first, 3u);
  EXPECT_EQ(rec().rfiRanges.front().second, 3u);
  // Frames 1 and 2 reached the decoder; frame 4 waits for the host's post-invalidation frame.
  EXPECT_EQ(rec().units.size(), 2u);
}

TEST_F(VideoQueueTest, SpeculativeLossReportComesBeforeTheFrameEnds) {
  enable_rfi();
  core_depacketizer_init(&core_instance.depacketizer);
  VideoPacketizer host{test_host_params()};
  stream(host, 2, 3000, [](uint32_t, const VideoPacket&) { return false; });
  // Frame 3: 3 data + 1 parity; packets 0 and 1 lost, so packet 2 arriving shows two missing.
  auto frame3 = host.packetize(3, false, h264_predicted_frame(3000, 3));
  feed(frame3[2].bytes);
  EXPECT_TRUE(CoreLog::contains("Sending speculative RFI request for predicted loss of frame 3\n"));
  ASSERT_EQ(rec().rfiRanges.size(), 1u);
  EXPECT_EQ(rec().rfiRanges[0], std::make_pair(3u, 3u));
}

TEST_F(VideoQueueTest, ReorderedDataLeavesSpeculativeModeAndRepairsTheFrame) {
  enable_rfi();
  core_depacketizer_init(&core_instance.depacketizer);
  VideoPacketizer host{test_host_params()};
  stream(host, 1, 3000, [](uint32_t, const VideoPacket&) { return false; });
  // Frame 2 arrives 2, 0, 3 (parity): the first packet alone looks like a loss of two.
  auto frame2 = host.packetize(2, false, h264_predicted_frame(3000, 2));
  ASSERT_EQ(frame2.size(), 4u);
  feed(frame2[2].bytes);
  EXPECT_TRUE(CoreLog::contains("Sending speculative RFI request for predicted loss of frame 2\n"));
  feed(frame2[0].bytes);
  EXPECT_TRUE(CoreLog::contains("Leaving speculative RFI mode after OOS video data at frame 2\n"));
  feed(frame2[3].bytes);
  // The frame was repaired, but the depacketizer already gave it up on the prediction.
  EXPECT_FALSE(CoreLog::contains("Unrecoverable"));
  // Out of speculative mode, a later real loss is reported only once its frame is over.
  auto frame3 = host.packetize(3, false, h264_predicted_frame(3000, 3));
  CoreLog::take();
  feed(frame3[2].bytes);
  EXPECT_FALSE(CoreLog::contains("speculative"));
}

TEST_F(VideoQueueTest, DuplicatesAndOldPacketsAreRejectedAndStayWithTheCaller) {
  VideoPacketizer host{test_host_params()};
  auto frame1 = host.packetize(1, true, h264_key_frame(3000));
  ASSERT_GE(frame1.size(), 4u);
  EXPECT_EQ(feed(frame1[0].bytes), CORE_RTP_QUEUE_TAKEN);
  EXPECT_EQ(feed(frame1[0].bytes), CORE_RTP_QUEUE_REJECTED);  // behind nextContiguousSeq
  EXPECT_EQ(feed(frame1[2].bytes), CORE_RTP_QUEUE_TAKEN);     // a gap
  EXPECT_EQ(feed(frame1[2].bytes), CORE_RTP_QUEUE_REJECTED);  // duplicate found in the block
  EXPECT_EQ(feed(frame1[1].bytes), CORE_RTP_QUEUE_TAKEN);     // fills the gap
  for (size_t i = 3; i < frame1.size(); ++i) feed(frame1[i].bytes);
  EXPECT_EQ(rec().units.size(), 1u);
  // The frame is over: its packets are stale now.
  EXPECT_EQ(feed(frame1.back().bytes), CORE_RTP_QUEUE_REJECTED);
  EXPECT_EQ(core_rtp_video_queue_frame_index(&core_instance.videoStream.queue), 2u);
  // Too short to be a video packet.
  EXPECT_EQ(feed(Bytes(27, 0x80)), CORE_RTP_QUEUE_REJECTED);
}

struct ArrivalCase {
  const char* name;
  int lostShard;  // a data shard the network drops; the repair rebuilds it
  // The block's packets (data then parity, by shard) in their order of arrival.
  std::vector<size_t> (*order)(size_t count);
};

class BlockArrival : public VideoQueueTest, public ::testing::WithParamInterface<ArrivalCase> {};

// Whatever the order of arrival, the block reaches the depacketizer whole and in sequence, and a
// second copy of any packet the block already holds is turned away.
TEST_P(BlockArrival, AnyOrderWithDuplicatesGivesTheWholeFrameInSequence) {
  VideoPacketizer host{test_host_params()};
  const Bytes picture = h264_key_frame(9000);
  expected.push_back(picture);
  const std::vector<VideoPacket> packets = host.packetize(1, true, picture);
  ASSERT_GE(packets.size(), 8u);
  const size_t dataShards = static_cast<size_t>(packets[0].data_shards);
  std::vector<size_t> arrived;
  for (size_t i : GetParam().order(packets.size())) {
    const VideoPacket& p = packets[i];
    if (!p.parity && p.shard == GetParam().lostShard) continue;
    if (arrived.size() == dataShards) break;  // the block is complete; the rest is not needed
    EXPECT_EQ(feed(p.bytes), CORE_RTP_QUEUE_TAKEN) << "packet " << i;
    arrived.push_back(i);
    if (arrived.size() < dataShards) {
      const size_t again = arrived[arrived.size() / 2];
      EXPECT_EQ(feed(packets[again].bytes), CORE_RTP_QUEUE_REJECTED) << "second copy of packet " << again;
    }
  }
  ASSERT_EQ(arrived.size(), dataShards);
  ASSERT_EQ(rec().units.size(), 1u);
  expect_pictures_intact();
  EXPECT_FALSE(CoreLog::contains("Unrecoverable"));
}

std::vector<size_t> reversed(size_t count) {
  std::vector<size_t> order;
  for (size_t i = count; i-- > 0;) order.push_back(i);
  return order;
}
std::vector<size_t> even_then_odd(size_t count) {
  std::vector<size_t> order;
  for (size_t i = 0; i < count; i += 2) order.push_back(i);
  for (size_t i = 1; i < count; i += 2) order.push_back(i);
  return order;
}
std::vector<size_t> halves_swapped(size_t count) {
  std::vector<size_t> order;
  for (size_t i = count / 2; i < count; ++i) order.push_back(i);
  for (size_t i = 0; i < count / 2; ++i) order.push_back(i);
  return order;
}

INSTANTIATE_TEST_SUITE_P(Orders, BlockArrival,
                         ::testing::Values(ArrivalCase{"ReversedFirstLost", 0, reversed},
                                           ArrivalCase{"EvenThenOddMiddleLost", 3, even_then_odd},
                                           ArrivalCase{"HalvesSwappedSecondLost", 1, halves_swapped},
                                           ArrivalCase{"ReversedNoneLost", -1, reversed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoQueueTest, LaterBlockWhileEarlierOneIsShortAbandonsTheFrameOnce) {
  VideoPacketizer host(test_host_params(3));
  auto frame1 = host.packetize(1, true, h264_key_frame(4500));  // 5 data packets: blocks of 3 and 2
  std::vector<VideoPacket> block0, block1;
  for (const VideoPacket& p : frame1) (p.block == 0 ? block0 : block1).push_back(p);
  ASSERT_EQ(block0[0].data_shards, 3);
  feed(block0[0].bytes);
  EXPECT_EQ(feed(block1[0].bytes), CORE_RTP_QUEUE_REJECTED);
  EXPECT_TRUE(CoreLog::contains("Unrecoverable frame 1 (block 1 of 2): 1+0=1 received < 3 needed\n"));
  EXPECT_EQ(rec().fecStatuses.size(), 1u);
  for (const VideoPacket& p : block1) EXPECT_EQ(feed(p.bytes), CORE_RTP_QUEUE_REJECTED);
  EXPECT_EQ(rec().units.size(), 0u);
  EXPECT_EQ(core_rtp_video_queue_frame_index(&core_instance.videoStream.queue), 2u);
}

TEST_F(VideoQueueTest, FrameStartingInALaterBlockReportsTheLostBlocks) {
  VideoPacketizer host(test_host_params(2));
  auto frame1 = host.packetize(1, true, h264_key_frame(4500));  // 5 packets: blocks of 2, 2, 1
  std::vector<VideoPacket> block2;
  for (const VideoPacket& p : frame1)
    if (p.block == 2) block2.push_back(p);
  ASSERT_FALSE(block2.empty());
  EXPECT_EQ(feed(block2[0].bytes), CORE_RTP_QUEUE_REJECTED);
  EXPECT_TRUE(CoreLog::contains("Unrecoverable frame 1: lost FEC blocks 1 to 2\n"));
  EXPECT_EQ(core_rtp_video_queue_frame_index(&core_instance.videoStream.queue), 2u);
}

TEST_F(VideoQueueTest, HostWithoutMultiFecTreatsEveryPacketAsBlockZeroOfZero) {
  set_version(7, 1, 430, 0);
  core_rtp_video_queue_init(&core_instance.videoStream.queue, core_clock());
  VideoPacketizer host(test_host_params(2));  // the host marks blocks the queue must not read
  auto frame1 = host.packetize(1, true, h264_key_frame(1500));
  // Only block 0's packets, with their block byte saying block 0 of 1: seen as a whole frame.
  int delivered = 0;
  for (const VideoPacket& p : frame1) {
    if (p.block == 0) {
      feed(p.bytes);
      ++delivered;
    }
  }
  ASSERT_GT(delivered, 0);
  EXPECT_EQ(core_rtp_video_queue_frame_index(&core_instance.videoStream.queue), 2u);
}

TEST_F(VideoQueueTest, AFrameCarriesTheArrivalTimeOfItsFirstBlock) {
  base::ManualClock clock(5000);
  core_rtp_video_queue_init(&core_instance.videoStream.queue, clock);
  VideoPacketizer host(test_host_params(2));
  auto frame1 = host.packetize(1, true, h264_key_frame(3000));
  ASSERT_GT(frame1.back().block, 0);
  int block = 0;
  for (const VideoPacket& p : frame1) {
    if (p.block != block) {
      clock.advance_ms(7);  // later blocks of the frame come later
      block = p.block;
    }
    feed(p.bytes);
  }
  clock.advance_ms(20);
  feed_all(host.packetize(2, false, h264_predicted_frame(500)));
  ASSERT_EQ(rec().units.size(), 2u);
  EXPECT_EQ(rec().units[0].frame.firstPacketUs, 5'000'000u);
  EXPECT_EQ(rec().units[1].frame.firstPacketUs, 5'000'000u + 7'000u * static_cast<unsigned>(block) + 20'000u);
}

// The frame's packets arrive 1 ms apart in the order given (by their index among the frame's
// packets, data before parity); the frame records the arrival of the packet that completed it.
struct LastArrivalCase {
  const char* name;
  std::vector<size_t> order;
  uint64_t lastPacketUs;
};

class LastArrival : public VideoQueueTest, public ::testing::WithParamInterface<LastArrivalCase> {};

TEST_P(LastArrival, AFrameCarriesTheArrivalTimeOfThePacketThatCompletedIt) {
  base::ManualClock clock(1000);
  core_rtp_video_queue_init(&core_instance.videoStream.queue, clock);
  VideoPacketizer host(test_host_params(4));
  auto frame1 = host.packetize(1, true, h264_key_frame(3000));  // 4 data packets and parity, one block
  ASSERT_EQ(frame1.front().last_block, 0);
  ASSERT_EQ(frame1.front().data_shards, 4);
  ASSERT_GT(frame1.size(), 4u);
  for (size_t index : GetParam().order) {
    feed(frame1[index].bytes);
    clock.advance_ms(1);
  }
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].frame.lastPacketUs, GetParam().lastPacketUs);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, LastArrival,
    ::testing::Values(LastArrivalCase{"InOrder", {0, 1, 2, 3}, 1'003'000u},
                      // the end-of-frame packet overtook the one before it, which still came last
                      LastArrivalCase{"EndOfFrameOvertakes", {0, 1, 3, 2}, 1'003'000u},
                      // a data packet is lost: the parity packet that rebuilds it completes the frame
                      LastArrivalCase{"RebuiltFromParity", {0, 1, 3, 4}, 1'003'000u},
                      LastArrivalCase{"LateDataAfterEarlyEnd", {3, 0, 1, 2}, 1'003'000u},
                      // parity that comes after the frame was whole belongs to no frame any more
                      LastArrivalCase{"ParityAfterTheFrameIsWhole", {0, 1, 2, 3, 4}, 1'003'000u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoQueueTest, Generation4HostGetsNoRecovery) {
  set_version(4, 0, 0, 0);
  core_rtp_video_queue_init(&core_instance.videoStream.queue, core_clock());
  VideoPacketizer host{test_host_params()};
  auto frame1 = host.packetize(1, true, h264_key_frame(3000));
  for (const VideoPacket& p : frame1)
    if (p.shard != 1) feed(p.bytes);
  EXPECT_TRUE(CoreLog::contains("FEC recovery not supported on Gen 4 servers\n"));
  EXPECT_EQ(rec().units.size(), 0u);
  EXPECT_EQ(core_rtp_video_queue_frame_index(&core_instance.videoStream.queue), 1u);
}

TEST_F(VideoQueueTest, RebuiltPacketWithImpossibleFlagsIsCorrupt) {
  VideoPacketizer host{test_host_params()};
  auto frame1 = host.packetize(1, true, h264_key_frame(3000));
  // Damage the parity so that the rebuilt shard 1 carries flags 0x08 and above.
  VideoPacket& parity = frame1.back();
  ASSERT_TRUE(parity.parity);
  parity.bytes[host.header_length() + 8] ^= 0xF0;
  for (const VideoPacket& p : frame1)
    if (p.shard != 1) feed(p.bytes);
  EXPECT_TRUE(CoreLog::contains("FEC recovery returned corrupt packet 1 (frame 1)"));
  EXPECT_EQ(rec().units.size(), 0u);
}

TEST_F(VideoQueueTest, FecStatusIsTwentyOneBigEndianBytes) {
  CORE_RTP_VIDEO_QUEUE q{};
  q.currentFrame = 0x01020304;
  q.highestSeqReceived = 0x10506;
  q.nextContiguousSeq = 0x0708;
  q.missingPackets = 3;
  q.dataShards = 10;
  q.parityShards = 2;
  q.dataReceived = 9;
  q.parityReceived = 1;
  q.fecPercentage = 20;
  q.currentBlock = 1;
  q.lastBlock = 2;
  uint8_t out[CORE_FRAME_FEC_STATUS_LENGTH];
  core_rtp_video_queue_fec_status(&q, out);
  const uint8_t expected[CORE_FRAME_FEC_STATUS_LENGTH] = {1,  2, 3, 4, 5, 6, 7, 8,  0, 3, 0,
                                                          10, 0, 2, 0, 9, 0, 1, 20, 1, 3};
  EXPECT_EQ(Bytes(out, out + sizeof(out)), Bytes(expected, expected + sizeof(expected)));
}

TEST_F(VideoQueueTest, NewFrameAfterAReportedAbandonReportsNothingMore) {
  VideoPacketizer host(test_host_params(3));
  auto frame1 = host.packetize(1, true, h264_key_frame(4500));
  auto frame2 = host.packetize(2, true, h264_key_frame(4500, 2));
  feed(frame1[0].bytes);
  for (const VideoPacket& p : frame1)
    if (p.block == 1) {
      feed(p.bytes);
      break;
    }
  // The abandon reported frame 1 lost once: one drop counted.
  EXPECT_EQ(core_instance.depacketizer.consecutiveDrops, 1);
  feed(frame2[0].bytes);
  EXPECT_EQ(core_instance.depacketizer.consecutiveDrops, 1);
  for (size_t i = 1; i < frame2.size(); ++i) feed(frame2[i].bytes);
  ASSERT_EQ(rec().units.size(), 1u);
  EXPECT_EQ(rec().units[0].frame.frameIndex, 2u);
}

// Bad datagrams from the host's own address and port, made from the first packet of the frame
// that comes next (its sequence number and packet index are the stream's own).
struct BadDatagramCase {
  const char* name;
  std::vector<Bytes> (*make)(const VideoPacket& next);
};
void PrintTo(const BadDatagramCase& c, std::ostream* os) {
  *os << c.name;
}

Bytes with_frame(const VideoPacket& next, uint32_t frame) {
  Bytes b = next.bytes;
  base::store_le32(b.data() + 12 + 4, frame);
  return b;
}
Bytes with_sequence(Bytes b, uint16_t sequence) {
  base::store_be16(b.data() + 2, sequence);
  return b;
}

const BadDatagramCase kBadDatagrams[] = {
    {"FrameFarAhead", [](const VideoPacket& p) { return std::vector<Bytes>{with_frame(p, p.frame + 20000)}; }},
    {"FrameFarAheadInALaterBlock",
     [](const VideoPacket& p) {
       Bytes b = with_frame(p, p.frame + 20000);
       b[12 + 11] = static_cast<uint8_t>(3 << 6 | 2 << 4);
       return std::vector<Bytes>{b};
     }},
    {"SequenceFarAhead",
     [](const VideoPacket& p) {
       return std::vector<Bytes>{with_sequence(p.bytes, static_cast<uint16_t>(p.sequence + 20000))};
     }},
    // A whole frame of one packet numbered one 16-bit frame window ahead: the queue hands it on,
    // and takes the stream's frames again once their low 16 bits catch up with it.
    {"WholeFrameOneWindowAhead",
     [](const VideoPacket& p) {
       Bytes b = with_frame(p, p.frame + 0x10000 + 2);
       b[12 + 8] |= CORE_VIDEO_FLAG_EOF;
       base::store_le32(b.data() + 12 + 12, 1u << 22 | (base::load_le32(b.data() + 12 + 12) & 0xFF0u));
       return std::vector<Bytes>{b};
     }},
    // The first pushes the sequence number ahead; the second, behind it, opens the run of packets
    // behind the queue with a frame that the stream's frames never reach.
    {"SequenceAheadThenFrameFarAheadBehindIt",
     [](const VideoPacket& p) {
       return std::vector<Bytes>{with_sequence(with_frame(p, p.frame + 2), static_cast<uint16_t>(p.sequence + 20000)),
                                 with_frame(p, p.frame + (1u << 30))};
     }},
};

class BadDatagramFromTheHost : public VideoQueueTest, public ::testing::WithParamInterface<BadDatagramCase> {};

TEST_P(BadDatagramFromTheHost, CannotWedgeTheStreamTheNextKeyFrameRestartsThePicture) {
  VideoPacketizer host{test_host_params()};
  auto deliver = [&](const VideoPacket& p) { feed(p.bytes); };
  stream_live(host, 1, 100, deliver);
  ASSERT_EQ(rec().units.size(), 100u);
  // Frame 101 as the host sends it next.
  VideoPacketizer peek = host;
  const std::vector<VideoPacket> next = peek.packetize(101, false, h264_predicted_frame(2500, 101));
  for (const Bytes& bad : GetParam().make(next.front())) feed(bad);
  stream_live(host, 101, 220, deliver);
  // Following the stream takes 16 frames, the key frame the next one after the request.
  expect_picture_restarted(100, 101 + CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES + 4, 220);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, BadDatagramFromTheHost, ::testing::ValuesIn(kBadDatagrams),
                         [](const auto& info) { return std::string(info.param.name); });

// Random datagrams in the middle of a stream: `perPacket` of them after each of the stream's
// packets from frame 101 on, `count` in all, each of a length drawn from `shortest` to `longest`;
// one run per seed. Once they stop, the picture comes back within the follow rule's bound.
struct RandomDatagramCase {
  const char* name;
  int count;
  int shortest;
  int longest;
  int perPacket;
  uint32_t seeds;
};
void PrintTo(const RandomDatagramCase& c, std::ostream* os) {
  *os << c.name;
}

class RandomDatagrams : public VideoQueueTest, public ::testing::WithParamInterface<RandomDatagramCase> {};

TEST_P(RandomDatagrams, NoneWedgesTheStream) {
  const RandomDatagramCase& c = GetParam();
  for (uint32_t seed = 0; seed < c.seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    core_video_destroy(&core_instance.videoStream);
    rec().reset();
    core_video_init(&core_instance.videoStream);
    live_sent.clear();
    VideoPacketizer host{test_host_params()};
    stream_live(host, 1, 100, [&](const VideoPacket& p) { feed(p.bytes); });
    std::mt19937 random(seed);
    int left = c.count;
    uint32_t lastBadFrame = 100;
    stream_live(host, 101, 200, [&](const VideoPacket& p) {
      feed(p.bytes);
      for (int i = 0; i < c.perPacket && left > 0; ++i, --left) {
        Bytes junk(static_cast<size_t>(c.shortest) + random() % static_cast<uint32_t>(c.longest - c.shortest + 1));
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        feed(junk);
        lastBadFrame = p.frame;
      }
    });
    expect_picture_restarted(lastBadFrame, lastBadFrame + 1 + CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES + 4, 200);
  }
}

const RandomDatagramCase kRandomDatagrams[] = {
    {"OneOfTheReceiveSize", 1, 1024 + 16, 1024 + 16, 1, 16},
    {"FortyOfUpTo40BytesInBursts", 40, 0, 40, 8, 32},
};
INSTANTIATE_TEST_SUITE_P(Datagrams, RandomDatagrams, ::testing::ValuesIn(kRandomDatagrams),
                         [](const auto& info) { return std::string(info.param.name); });

// Packets of the frames just finished are late, not a sign that the queue lost the stream: after
// each frame, its packets and those of the frame before come again, many times over (more packets
// in a row than the run that follows the stream, but of two frames only), for a long run.
TEST_F(VideoQueueTest, LatePacketsOfFinishedFramesNeverMoveTheQueueBack) {
  VideoPacketizer host{test_host_params()};
  std::vector<VideoPacket> previous;
  for (uint32_t f = 1; f <= 200; ++f) {
    std::vector<VideoPacket> frame =
        host.packetize(f, f == 1, f == 1 ? h264_key_frame(2500) : h264_predicted_frame(2500));
    for (const VideoPacket& p : frame) feed(p.bytes);
    for (int again = 0; again < 4; ++again) {
      for (const VideoPacket& p : previous) feed(p.bytes);
      for (const VideoPacket& p : frame) feed(p.bytes);
    }
    previous = frame;
  }
  EXPECT_EQ(rec().units.size(), 200u);
  EXPECT_FALSE(CoreLog::contains("following the stream"));
  EXPECT_EQ(rec().idrRequests, 0);
}

// The queue and the depacketizer on state of their own, beside the connection's (whose stream is
// not even initialised): 512-byte packets where the connection's settings say 1024, a lost data
// packet repaired from parity, the frame handed to the decoder that this state names, and the
// connection's own depacketizer and key-frame flag left as they were.
TEST_F(VideoPathTest, QueueAndDepacketizerRunOnStateOfTheirOwn) {
  standin::VideoParams params = test_host_params();
  params.packet_size = 512;
  CORE_STREAM_SETTINGS settings{};
  settings.maxPacketBytes = params.packet_size;
  const CORE_HOST_VERSION version{7, 1, 431, -1};
  CORE_RTSP_RESULTS rtsp{};
  rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H264;
  CORE_VIDEO_TABLE decoder{};
  decoder.submitDecodeUnit = VideoRecorder::submit;
  decoder.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  const CORE_VIDEO_CONNECTION connection{&settings, &version, &rtsp, &decoder, false};
  VideoRecorder feedback;
  CORE_BUFFER_POOL pool;
  pool.reset(core_video_packet_buffer_bytes(settings), 16);
  std::atomic<bool> keyFrameReceived{false};
  auto depacketizer = std::make_unique<CORE_DEPACKETIZER>();
  depacketizer->connection = connection;
  depacketizer->packetPool = &pool;
  depacketizer->feedback = &feedback;
  depacketizer->keyFrameReceived = &keyFrameReceived;
  auto queue = std::make_unique<CORE_RTP_VIDEO_QUEUE>();
  queue->connection = connection;
  queue->packetPool = &pool;
  queue->feedback = &feedback;
  queue->depacketizer = depacketizer.get();
  core_depacketizer_init(depacketizer.get());
  core_rtp_video_queue_init(queue.get(), core_clock());
  core_instance.videoKeyFrameReceived.store(false);
  const uint32_t instanceNextFrame = core_instance.depacketizer.nextFrameNumber;

  VideoPacketizer host{params};
  const Bytes picture = h264_key_frame(2000, 1);
  std::vector<VideoPacket> packets = host.packetize(1, true, picture);
  ASSERT_GT(packets.front().parity_shards, 0);
  for (const VideoPacket& p : packets) {
    if (!p.parity && p.shard == 1) continue;
    uint8_t* buffer = pool.acquire();
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, p.bytes.data(), p.bytes.size());
    if (core_video_queue_datagram(queue.get(), buffer, static_cast<int>(p.bytes.size())) != CORE_RTP_QUEUE_TAKEN) {
      pool.release(buffer);
    }
  }

  ASSERT_EQ(rec().units.size(), 1u);
  ASSERT_GE(rec().units[0].joined.size(), picture.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), rec().units[0].joined.begin()));
  EXPECT_EQ(feedback.fecStatuses.size(), 1u);  // the repair reported to the requests this state names
  EXPECT_TRUE(rec().fecStatuses.empty());
  EXPECT_TRUE(keyFrameReceived.load());
  EXPECT_FALSE(core_instance.videoKeyFrameReceived.load());
  EXPECT_EQ(core_instance.depacketizer.nextFrameNumber, instanceNextFrame);
  core_rtp_video_queue_cleanup(queue.get());
  core_depacketizer_cleanup(depacketizer.get());
  pool.clear();
}

}  // namespace
