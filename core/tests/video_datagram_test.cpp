// Encrypted video datagrams on their way into the queue: which are opened and which are dropped
// before decryption. A datagram whose tag is broken tells the two apart: opened, it fails to
// decrypt; dropped unopened, it never gets that far.
#include "video_datagram.h"
#include "video_test_support.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* name_of(CORE_VIDEO_DATAGRAM outcome) {
  switch (outcome) {
    case CORE_VIDEO_DATAGRAM::taken: return "taken";
    case CORE_VIDEO_DATAGRAM::refused: return "refused";
    case CORE_VIDEO_DATAGRAM::unopened: return "unopened";
    case CORE_VIDEO_DATAGRAM::undecryptable: return "undecryptable";
  }
  return "?";
}

}  // namespace

// gtest prints the outcomes by name.
void PrintTo(CORE_VIDEO_DATAGRAM outcome, std::ostream* out) {
  *out << name_of(outcome);
}

namespace {

class VideoDatagramTest : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    standin::Key16 key;
    for (int i = 0; i < 16; ++i)
      key[i] = core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0x30 + i);
    sealer_.emplace(key);
    start();
  }

  // The host's datagram, its frame index in plain text `frame` (0: not given); with `brokenTag`
  // one bit of its tag flipped, the ciphertext intact.
  Bytes seal(const VideoPacket& packet, std::optional<uint32_t> frame = std::nullopt, bool brokenTag = false) {
    std::optional<Bytes> sealed = sealer_->seal(packet.bytes, frame.value_or(packet.frame));
    EXPECT_TRUE(sealed.has_value());
    Bytes datagram = sealed.value_or(Bytes(64));
    if (brokenTag) datagram[16] ^= 1;
    return datagram;
  }

  // One datagram as the receive thread hands it over, into a buffer of the stream's pool.
  CORE_VIDEO_DATAGRAM receive(const Bytes& datagram) {
    uint8_t* buffer = core_instance.videoStream.packetPool.acquire();
    const CORE_VIDEO_DATAGRAM outcome =
        core_video_receive_encrypted(&core_instance.videoStream.queue, core_instance.videoStream.ciphers,
                                     datagram.data(), static_cast<int>(datagram.size()), buffer);
    if (outcome != CORE_VIDEO_DATAGRAM::taken) core_instance.videoStream.packetPool.release(buffer);
    return outcome;
  }

 private:
  std::optional<standin::VideoSealer> sealer_;
};

std::vector<VideoPacket> of_block(const std::vector<VideoPacket>& frame, int block, bool parity) {
  std::vector<VideoPacket> chosen;
  for (const VideoPacket& p : frame) {
    if (p.block == block && p.parity == parity) chosen.push_back(p);
  }
  return chosen;
}

TEST_F(VideoDatagramTest, LatePacketsOfFinishedBlocksAndFramesAreDroppedUnopenedAndPacketsStillNeededAreOpened) {
  standin::VideoParams params = test_host_params(4);
  params.fec_percent = 50;
  VideoPacketizer host{params};
  const Bytes picture = h264_key_frame(6000, 1);
  const std::vector<VideoPacket> frame = host.packetize(1, true, picture);
  const std::vector<VideoPacket> data0 = of_block(frame, 0, false), parity0 = of_block(frame, 0, true);
  const std::vector<VideoPacket> data1 = of_block(frame, 1, false), parity1 = of_block(frame, 1, true);
  ASSERT_GE(data0.size(), 2u);
  ASSERT_GE(parity0.size(), 2u);
  ASSERT_GE(data1.size(), 2u);
  ASSERT_FALSE(parity1.empty());
  ASSERT_EQ(frame.back().last_block, 1);

  using D = CORE_VIDEO_DATAGRAM;
  struct Step {
    std::string what;
    Bytes datagram;
    D expected;
  };
  std::vector<Step> steps;
  for (const VideoPacket& p : data0) steps.push_back({"block 0 data", seal(p), D::taken});
  steps.push_back({"block 0 parity after the block, tag broken", seal(parity0[0], {}, true), D::unopened});
  steps.push_back({"block 0 parity after the block", seal(parity0[1]), D::unopened});
  // Behind in sequence: the queue counts such packets, so they are opened and judged there.
  steps.push_back({"block 0 data again, tag broken", seal(data0[0], {}, true), D::undecryptable});
  steps.push_back({"block 0 data again", seal(data0[0]), D::refused});
  steps.push_back({"no plain frame index, tag broken", seal(parity0[0], 0u, true), D::undecryptable});
  steps.push_back({"block 1's first packet, tag broken", seal(data1[0], {}, true), D::undecryptable});
  steps.push_back({"block 1's first packet", seal(data1[0]), D::taken});
  // Once the next block has begun, a late packet of the one before is opened and refused.
  steps.push_back({"block 0 parity within block 1, tag broken", seal(parity0[0], {}, true), D::undecryptable});
  steps.push_back({"block 0 parity within block 1", seal(parity0[0]), D::refused});
  for (size_t i = 1; i < data1.size(); ++i) steps.push_back({"block 1 data", seal(data1[i]), D::taken});
  steps.push_back({"block 1 parity after the frame, tag broken", seal(parity1[0], {}, true), D::unopened});
  steps.push_back({"block 0 parity after the frame", seal(parity0[1]), D::unopened});

  for (const Step& step : steps) {
    EXPECT_EQ(receive(step.datagram), step.expected) << step.what;
  }
  ASSERT_EQ(rec().unit_count(), 1u);
  std::lock_guard<std::mutex> lock(rec().mutex);
  const Bytes& joined = rec().units[0].joined;
  ASSERT_GE(joined.size(), picture.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), joined.begin()));
}

// A late packet of a finished block dropped unopened ends a run of packets behind the queue, as
// it does when it is opened and refused: after it, the run starts again from one.
TEST_F(VideoDatagramTest, ALatePacketDroppedUnopenedEndsARunOfPacketsBehind) {
  standin::VideoParams params = test_host_params(4);
  params.fec_percent = 50;
  VideoPacketizer host{params};
  const std::vector<VideoPacket> frame = host.packetize(1, true, h264_key_frame(6000, 1));
  const std::vector<VideoPacket> data0 = of_block(frame, 0, false), parity0 = of_block(frame, 0, true);
  for (const VideoPacket& p : data0) ASSERT_EQ(receive(seal(p)), CORE_VIDEO_DATAGRAM::taken);
  ASSERT_EQ(receive(seal(data0[0])), CORE_VIDEO_DATAGRAM::refused);
  ASSERT_EQ(core_instance.videoStream.queue.behindRun, 1u);
  ASSERT_EQ(receive(seal(parity0[0])), CORE_VIDEO_DATAGRAM::unopened);
  EXPECT_EQ(core_instance.videoStream.queue.behindRun, 0u);
}

}  // namespace
