// The audio stream against the stand-in host's own audio packetizer, which was written apart from
// the core: its parity and its encryption must be what the core repairs and decrypts.
#include "audio_packetizer.h"
#include "audio_test_support.h"
#include "core_instance.h"

#include <string>
#include <tuple>

namespace {

class AudioStandinCrossTest : public AudioStreamTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(AudioStandinCrossTest, TheStandInsAudioPlaysWholeWithOnePacketOfEachBlockLost) {
  const auto [encrypted, durationMs] = GetParam();
  core_instance.connection.rtsp.audioEncrypted = encrypted;
  core_instance.connection.rtsp.audioPacketDurationMs = durationMs;
  run();
  end_resync();

  standin::AudioParams params;
  params.duration_ms = durationMs;
  params.opus_bytes = 57;  // not a whole number of cipher blocks
  params.fec = true;
  params.encrypt = encrypted;
  for (int i = 0; i < 16; ++i) params.key[i] = core_instance.connection.settings.inputKey[i];
  const uint8_t* iv = core_instance.connection.settings.inputIv;
  params.key_id = (uint32_t(iv[0]) << 24) | (uint32_t(iv[1]) << 16) | (uint32_t(iv[2]) << 8) | iv[3];
  params.first_sequence = 65400;  // the stream wraps on the way
  standin::AudioPacketizer packetizer(params);

  std::vector<std::vector<uint8_t>> expected;
  for (int b = 0; b < 60; ++b) {
    for (const standin::AudioPacket& p : packetizer.next_block()) {
      if (b > 0 && !p.parity) expected.push_back(standin::make_opus_packet(durationMs, p.sequence, 57));
      const bool lost = p.parity ? (b % 6 == 4 + p.index) : (b % 6 == p.index);
      if (!lost) host_.send_to_client(p.bytes);
    }
    ASSERT_TRUE(keep_pace(expected.size()));
  }
  // A last block without loss: the renderer is given packets in order, so once this block's have
  // played, whatever the blocks before made it play is already in the record.
  for (const standin::AudioPacket& p : packetizer.next_block()) {
    if (!p.parity) expected.push_back(standin::make_opus_packet(durationMs, p.sequence, 57));
    host_.send_to_client(p.bytes);
  }
  ASSERT_TRUE(
      test_support::wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait));
  auto played = AudioRecorder::get().snapshot();
  ASSERT_EQ(played.size(), expected.size());
  for (size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_FALSE(played[i].none);
    ASSERT_EQ(played[i].bytes, expected[i]);
  }
  EXPECT_FALSE(CoreLog::contains("Network dropped audio data"));
  EXPECT_FALSE(CoreLog::contains("Failed to decrypt audio packet"));
  EXPECT_FALSE(CoreLog::contains("Audio FEC has been disabled"));
}

INSTANTIATE_TEST_SUITE_P(StandIn, AudioStandinCrossTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(5, 10)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
                                  std::to_string(std::get<1>(info.param)) + "ms";
                         });

}  // namespace
