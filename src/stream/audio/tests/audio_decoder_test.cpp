/*
 * Drives AudioDecoder with encoded tone packets, a hand-advanced clock and a sink that records
 * what it is given, so neither a device nor real time is needed. The fixture's opener notes each
 * requested format and hands out a RecordingSink that puts its own address in sink_; through it a
 * test reads the played samples, drains the queue or fakes its length. To get sound, audio_init
 * must come first, as it opens the output; then packets are fed while clock and queue move in
 * step, since the decoder reacts to both.
 */
#include "stream/audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/audio/output_gain.h"
#include "stream/audio/playback_settings.h"
#include "stream/audio/tests/tone_fixture.h"

namespace orvane::stream::audio {
namespace {

using halvex::stream::OpusMultistreamConfig;
using testing::stereo_tone_packets;
using testing::tone_power;

// 240 frames at 48000 Hz are one 5 ms packet, and a single coupled stream carries both channels.
const OpusMultistreamConfig kStereo{48000, 2, 1, 1, 240, {0, 1}};

// A device that pulls nothing by itself: the test says how much is queued.
struct RecordingSink final : AudioSink {
  explicit RecordingSink(RecordingSink** seen_as) : seen_as(seen_as) { *seen_as = this; }
  ~RecordingSink() override {
    // The check matters when a newer sink has already registered itself: closing the older one
    // must not wipe the newer one's address.
    if (*seen_as == this) *seen_as = nullptr;
  }
  // A faked length wins over the real count, and 0 is a valid fake, which is why unset is -1.
  std::int64_t queued_bytes() const override { return reported_queue >= 0 ? reported_queue : queued_now; }
  void queue(std::span<const float> samples) override {
    played.insert(played.end(), samples.begin(), samples.end());
    queued_now += static_cast<std::int64_t>(samples.size_bytes());
  }
  void pause() override {
    events.push_back("pause");
    running = false;
  }
  void resume() override {
    events.push_back("resume");
    running = true;
  }
  // A running device takes this many bytes from the queue.
  void pull(std::int64_t bytes) {
    // A paused sink keeps its queue, so priming can build up while play() goes on pulling.
    if (running) queued_now = std::max<std::int64_t>(queued_now - bytes, 0);
  }

  std::vector<float> played;
  std::vector<std::string> events;
  std::int64_t queued_now = 0;
  std::int64_t reported_queue = -1;  // when set, what queued_bytes answers
  bool running = false;
  RecordingSink** seen_as;  // the test's view of the open output, cleared when it closes
};

class AudioDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gain is process-wide, so each test starts from full volume and TearDown puts it back for
    // whatever runs next.
    set_output_gain(1.0, false);
    auto made = AudioDecoder::create(
        [this](int rate, int channels) -> base::Expected<std::unique_ptr<AudioSink>, std::string> {
          opens.push_back({rate, channels});
          if (refuse_open) return base::unexpected(std::string("ses çıkışı açılamadı (yok); yayın sessiz sürer"));
          auto sink = std::make_unique<RecordingSink>(&sink_);
          return std::unique_ptr<AudioSink>(std::move(sink));
        },
        clock);
    ASSERT_TRUE(made.has_value()) << made.error();
    decoder = std::move(*made);
  }
  void TearDown() override { set_output_gain(1.0, false); }

  // One packet every 5 ms, the device pulling 5 ms of stereo (1920 bytes) in between.
  void play(const std::vector<std::vector<std::uint8_t>>& packets) {
    // The clock moves before the pull, so the next packet meets a queue that has drained for the
    // same 5 ms that passed. 1920 bytes are 240 frames of two 4-byte samples.
    for (const auto& p : packets) {
      decoder->play_packet(p, std::chrono::milliseconds(0));
      clock.advance_ms(5);
      if (sink_ != nullptr) sink_->pull(1920);
    }
  }

  struct Open {
    int rate, channels;
  };
  // Declared before the decoder, which keeps a reference to it, so the clock is destroyed after
  // the decoder.
  base::ManualClock clock;
  std::unique_ptr<AudioDecoder> decoder;
  RecordingSink* sink_ = nullptr;
  std::vector<Open> opens;
  bool refuse_open = false;
};

TEST_F(AudioDecoderTest, StereoTonesComeOutOnTheirOwnChannels) {
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
  ASSERT_EQ(opens.size(), 1U);
  EXPECT_EQ(opens[0].rate, 48000);
  EXPECT_EQ(opens[0].channels, 2);
  play(stereo_tone_packets(440, 1000, 100));
  ASSERT_NE(sink_, nullptr);
  // 90 of the 100 packets must have reached the sink, which leaves a margin of ten and ensures
  // that the skip below stays in bounds.
  ASSERT_GE(sink_->played.size(), 2U * 240 * 90);
  EXPECT_EQ(sink_->events.front(), "resume") << "the device starts once the queue is primed";
  // Skip the decoder's start-up, then compare the wanted tone with the other one in each channel.
  const std::span<const float> steady(sink_->played.data() + 2 * 4800, sink_->played.size() - 2 * 4800);
  EXPECT_GT(tone_power(steady, 2, 0, 440), 100 * tone_power(steady, 2, 0, 1000));
  EXPECT_GT(tone_power(steady, 2, 1, 1000), 100 * tone_power(steady, 2, 1, 440));
  const float peak = *std::max_element(steady.begin(), steady.end());
  EXPECT_NEAR(peak, 0.5F, 0.05F);
  EXPECT_EQ(decoder->figures().packets_given, 100U);
}

TEST_F(AudioDecoderTest, GainScalesWhatIsQueued) {
  struct Case {
    double volume;
    bool muted;
    float peak;
  };
  // The tone peaks at 0.5 at full gain: 1.7 is cut to 1 and leaves 0.5, 0.5 halves it to 0.25, and
  // a negative volume or mute gives 0.
  const std::vector<Case> cases = {{1.7, false, 0.5F}, {0.5, false, 0.25F}, {-0.2, false, 0}, {0.8, true, 0}};
  const auto packets = stereo_tone_packets(440, 1000, 40);
  for (const auto& c : cases) {
    set_output_gain(c.volume, c.muted);
    ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);  // a new output takes the current gain
    play(packets);
    // The 4800 skipped frames are 100 ms, half of what 40 packets of 5 ms hold.
    const std::span<const float> steady(sink_->played.data() + 2 * 4800, sink_->played.size() - 2 * 4800);
    float peak = 0;
    for (float s : steady) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, c.peak, 0.05F) << "volume " << c.volume << " muted " << c.muted;
    if (c.peak == 0) {
      EXPECT_EQ(peak, 0.0F) << "silence must be exact";
    }
  }
}

TEST_F(AudioDecoderTest, GainOfVolumeAndMute) {
  struct Case {
    double volume;
    bool muted;
    float gain;
  };
  for (const Case c : std::vector<Case>{{1.7, false, 1},
                                        {-0.2, false, 0},
                                        {0.3, false, 0.3F},
                                        {1.0, true, 0},
                                        {0.0, false, 0},
                                        {std::nan(""), false, 0}}) {
    EXPECT_FLOAT_EQ(gain_of(c.volume, c.muted), c.gain) << c.volume << " " << c.muted;
  }
}

TEST_F(AudioDecoderTest, LostPacketPlaysOnePacketOfSilence) {
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
  decoder->play_packet({}, std::chrono::milliseconds(0));
  // A lost packet still fills its 5 ms: 240 frames of two channels are 480 zeros. The sink records
  // them even though it has not been resumed.
  EXPECT_EQ(sink_->played, std::vector<float>(2 * 240, 0.0F));
  EXPECT_EQ(decoder->figures().lost_packets, 1U);
  EXPECT_EQ(decoder->figures().packets_given, 0U);
}

TEST_F(AudioDecoderTest, HostFrameSizeIsBoundedBeforeItSizesSilence) {
  OpusMultistreamConfig huge = kStereo;
  // Taken as it stands, this figure would ask for 4,000,000,000 floats, or 16 GB, for one lost
  // packet. The bound of 5760 frames is 120 ms at 48000 Hz.
  huge.samples_per_frame = 2'000'000'000;
  ASSERT_EQ(decoder->audio_init(2, 0x3, huge), 0);
  decoder->play_packet({}, std::chrono::milliseconds(0));
  EXPECT_EQ(sink_->played.size(), 2U * 5760) << "at most 120 ms of silence per lost packet";
}

TEST_F(AudioDecoderTest, PacketsBeforeSetUpAreIgnored) {
  // Both kinds of packet are tried without audio_init, and neither may open an output or move a
  // counter.
  play(stereo_tone_packets(440, 1000, 3));
  decoder->play_packet({}, std::chrono::milliseconds(0));
  EXPECT_TRUE(opens.empty());
  EXPECT_EQ(decoder->figures().packets_given, 0U);
  EXPECT_EQ(decoder->figures().lost_packets, 0U);
}

TEST_F(AudioDecoderTest, WithoutAnOutputPacketsAreDecodedAndDropped) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  // Set before audio_init, because that call runs the opener; SetUp only hands it over.
  refuse_open = true;
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0) << "a missing output does not fail the stream";
  EXPECT_TRUE(log.contains(logging::Level::Warn, "stream.audio", "ses çıkışı açılamadı (yok); yayın sessiz sürer"));
  play(stereo_tone_packets(440, 1000, 5));
  // Decoding goes on without an output, so the packets still count, while the controller's
  // statistics are absent.
  EXPECT_EQ(decoder->figures().packets_given, 5U);
  EXPECT_FALSE(decoder->figures().playout.has_value());
}

TEST_F(AudioDecoderTest, OutputThatStopsPullingIsReopenedAfterOneSecond) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
  // One millisecond of 48000 Hz stereo floats is 48 x 2 x 4 = 384 bytes, so the sink claims 153600
  // bytes whatever is pulled.
  sink_->reported_queue = 400 * 384;  // 400 ms that never drain
  const RecordingSink* first = sink_;
  const auto packets = stereo_tone_packets(440, 1000, 1);
  int calls = 0;
  // Call 1 comes at 0 ms and call 101 at 1000 ms, which is the count expected below. The bound of
  // 200 ends the loop if no new output appears.
  for (; calls < 200 && sink_ == first; ++calls) {  // every 10 ms
    EXPECT_TRUE(sink_->played.empty()) << "an over-full output takes nothing";
    decoder->play_packet(packets[0], std::chrono::milliseconds(0));
    clock.advance_ms(10);
  }
  ASSERT_EQ(opens.size(), 2U);
  EXPECT_EQ(calls, 101) << "the call one second after the first over-full one reopens";
  EXPECT_EQ(decoder->figures().reopen_count, 1U);
  EXPECT_TRUE(log.contains(logging::Level::Warn, "stream.audio",
                           "ses çıkışı veri çekmiyor (aygıt kopmuş olabilir), yeniden açılıyor (1. kez)"));
  // The new sink starts with reported_queue at -1, so it answers with its real, empty queue and
  // accepts the packet.
  decoder->play_packet(packets[0], std::chrono::milliseconds(0));
  EXPECT_FALSE(sink_->played.empty()) << "the fresh output plays again";
}

TEST_F(AudioDecoderTest, StatisticsLineOnFirstAndEveryTwoThousandthPacket) {
  auto& log = orvane::testing::LogCapture::install();
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
  const auto packets = stereo_tone_packets(440, 1000, 1);
  std::vector<std::uint64_t> logged_at;
  for (std::uint64_t n = 1; n <= 4000; ++n) {
    // Emptied before each packet, so that a line found afterwards belongs to packet n.
    log.clear();
    decoder->play_packet(packets[0], std::chrono::milliseconds(0));
    // Overwriting the count after each packet keeps the queue level: every later call starts from
    // 15360 bytes, and the expected line shows no refill and no dropped packet.
    sink_->queued_now = 40 * 384;  // the device keeps 40 ms queued
    clock.advance_ms(5);
    for (const auto& e : log.events()) {
      // Both the prefix and the phrase must match, so other lines in the log are not counted.
      if (e.message.rfind("ses: ", 0) == 0 && e.message.find("paket verildi") != std::string::npos) {
        logged_at.push_back(n);
        if (n == 2000) {
          EXPECT_NE(e.message.find("ses: 2000 paket verildi, tepe 0."), std::string::npos) << e.message;
          // 40 ms left on the device plus the 5 ms just queued.
          EXPECT_NE(e.message.find("kuyrukta ~45 ms"), std::string::npos) << e.message;
          EXPECT_NE(e.message.find(", kayıp 0, yeniden dolum 0, atılan 0"), std::string::npos) << e.message;
        }
      }
    }
  }
  EXPECT_EQ(logged_at, (std::vector<std::uint64_t>{1, 2000, 4000}));
}

TEST_F(AudioDecoderTest, QueuedFigureUsesTheRealRate) {
  // A 24 kHz mono stream: 96 bytes per millisecond, not the 192 a 48 kHz assumption would give.
  ASSERT_EQ(decoder->audio_init(1, 0x4, OpusMultistreamConfig{24000, 1, 1, 0, 120, {0}}), 0);
  ASSERT_EQ(opens[0].rate, 24000);
  // These 4800 bytes are 50 ms at 96 bytes per millisecond; at 192 they would read as 25 ms.
  sink_->reported_queue = 96 * 50;
  EXPECT_DOUBLE_EQ(decoder->figures().queued_ms, 50);
  EXPECT_NE(decoder->statistics_line().find("kuyrukta ~50 ms"), std::string::npos);
}

TEST_F(AudioDecoderTest, StopClosesTheOutput) {
  ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
  play(stereo_tone_packets(440, 1000, 10));
  decoder->audio_stop();
  // The sink's destructor clears this pointer, so null shows that the output was destroyed and not
  // merely paused.
  EXPECT_EQ(sink_, nullptr);
  EXPECT_FALSE(decoder->figures().playout.has_value());
  // With the output gone these two packets are still decoded, so the count goes from 10 to 12.
  play(stereo_tone_packets(440, 1000, 2));
  EXPECT_EQ(decoder->figures().packets_given, 12U) << "the decoder itself stays";
}

}  // namespace
}  // namespace orvane::stream::audio
