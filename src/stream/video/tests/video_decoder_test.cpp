/*
 * Drives the decoder end to end with clips encoded in the test, on a clock that moves only when
 * told to. Most tests open a decoder, set up a 128x96 stream, play a clip through it and then look
 * at four places: the answers of the submissions, the slot, the metrics and the captured log.
 * Since the clock advances one frame after each submission, throttling and latencies come out as
 * exact numbers.
 */
#include "stream/video/video_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/video/tests/clip_fixture.h"

namespace orvane::stream::video {
namespace {

using halvex::stream::EncodedFrame;
using halvex::stream::FrameKind;
using halvex::stream::VideoSetup;
namespace format = halvex::stream::VideoFormat;
using testing::AccessUnit;
using testing::ClipSpec;
using testing::h264_clip;

// Whole microseconds, a little over 1/60 s, so twelve frames last 200,004 µs and just pass the
// decoder's 200 ms request gap.
constexpr std::uint64_t kFrameUs = 16'667;  // 60 frames per second

class VideoDecoderTest : public ::testing::Test {
 protected:
  // The capture is emptied so that a test counts only its own lines.
  void SetUp() override { log.clear(); }

  std::unique_ptr<VideoDecoder> open(VideoBackend backend = VideoBackend::Software, unsigned processors = 8) {
    // With 128 x 96 pixels and 8 processors the defaults give software decoding in four slice
    // threads.
    auto made = VideoDecoder::open(metrics, backend, 128 * 96, DecoderSurroundings{clock, slot, processors});
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<VideoDecoder> ready() {
    auto decoder = open();
    EXPECT_EQ(decoder->video_setup(VideoSetup{format::H264, 128, 96, 60}), 0);
    return decoder;
  }

  // Submits each unit 1/60 s after the last; answers what each submission answered.
  std::vector<std::int32_t> play(VideoDecoder& decoder, const std::vector<AccessUnit>& units) {
    std::vector<std::int32_t> answers;
    for (const auto& unit : units) {
      EncodedFrame frame;
      frame.chunks.push_back({unit.bytes, halvex::stream::ChunkKind::Picture});
      frame.frame_index = next_index_;
      frame.frame_kind = unit.key ? FrameKind::Key : FrameKind::Predicted;
      // The index starts at 1, so the first unit is shown at 16,667 µs and the timestamps differ
      // from the zero that stands for a missing one.
      frame.display_at = std::chrono::microseconds(static_cast<std::int64_t>(next_index_) * kFrameUs);
      frame.assembly_time = std::chrono::microseconds(900);
      frame.receive_time = std::chrono::microseconds(300);
      frame.queue_time = std::chrono::microseconds(200);
      answers.push_back(decoder.submit_frame(std::move(frame)));
      next_index_ += 1;
      // Advanced after the submission: inside submit_frame the clock stands still, and each unit
      // arrives one frame after the last.
      clock.advance_us(kFrameUs);
    }
    return answers;
  }

  std::vector<std::string> warnings_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& e : log.events()) {
      // rfind with position 0 tests only the start of the message, so this is a prefix match.
      if (e.level == logging::Level::Warn && e.target == "stream.video" && e.message.rfind(prefix, 0) == 0) {
        found.push_back(e.message);
      }
    }
    return found;
  }

  orvane::testing::LogCapture& log = orvane::testing::LogCapture::install();
  base::ManualClock clock;
  LatestFrameSlot slot;
  // Must stay below clock: members are initialised in the order of their declaration, and the
  // metrics are built on that clock.
  std::shared_ptr<StreamMetrics> metrics = std::make_shared<StreamMetrics>(clock);
  std::int32_t next_index_ = 1;
};

TEST_F(VideoDecoderTest, EveryUnitBecomesThePictureInTheSlot) {
  const auto clip = h264_clip(ClipSpec{.frames = 30, .slices = 4, .luma = 180});
  ASSERT_EQ(clip.size(), 30U);
  auto decoder = ready();
  const auto answers = play(*decoder, clip);
  // All zeros means that no submission asked for a key frame.
  EXPECT_EQ(answers, std::vector<std::int32_t>(30, 0));

  const SlotPicture held = slot.take();
  EXPECT_EQ(held.put_count, 30U);
  ASSERT_NE(held.frame, nullptr);
  EXPECT_EQ(held.frame->layout(), PixelLayout::I420);
  EXPECT_EQ(held.frame->size().width, 128U);
  EXPECT_EQ(held.frame->size().height, 96U);
  // The last index is 30: 30 x 16,667 µs x 1000 = 500,010,000 ns.
  EXPECT_EQ(held.frame->timestamp(), 30 * static_cast<std::int64_t>(kFrameUs) * 1000) << "the last unit's time";
  // The flat picture the encoder was given comes out of the slot.
  const auto luma = held.frame->plane(0);
  ASSERT_TRUE(luma.has_value());
  // Row 50, column 64, near the middle of the picture. Going through the stride finds the row
  // whatever padding follows the samples, and the tolerance of 3 allows for lossy coding.
  EXPECT_NEAR(luma->bytes[luma->stride * 50 + 64], 180, 3);
  EXPECT_NEAR(held.frame->plane(1)->bytes[10], 90, 3);
  EXPECT_NEAR(held.frame->plane(2)->bytes[10], 160, 3);

  const MetricsSnapshot snapshot = metrics->snapshot();
  EXPECT_EQ(snapshot.frames.submitted, 30U);
  EXPECT_EQ(snapshot.frames.decoded, 30U);
  EXPECT_EQ(snapshot.frames.dropped_in_decoder, 0U);
  ASSERT_TRUE(snapshot.pipeline.has_value());
  EXPECT_EQ(snapshot.pipeline->codec, "video/x-h264");
  EXPECT_EQ(snapshot.pipeline->decoder, "ffmpeg (yazılım, 4 iş parçacığı)");
  EXPECT_EQ(snapshot.pipeline->sink, "SDL");
  EXPECT_EQ(snapshot.pipeline->redraw_rate, 60U);
  EXPECT_EQ(snapshot.pipeline->decoder_output_caps, "I420 128x96 (FFmpeg, yazılım, 4 iş parçacığı)");
  EXPECT_EQ(snapshot.pipeline->gpu_memory, false);
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.video",
                           "video pipeline: video/x-h264 128x96@60 → ffmpeg (yazılım, 4 iş parçacığı) → SDL"));
}

TEST_F(VideoDecoderTest, APresentedPictureCarriesItsFramesReceiveAndQueueTimes) {
  auto decoder = ready();
  // The times that play() gives each frame come back in milliseconds: 300 µs received reads as 0.3
  // and 200 µs queued as 0.2.
  play(*decoder, h264_clip(ClipSpec{.frames = 3}));
  const SlotPicture held = slot.take();
  ASSERT_NE(held.frame, nullptr);
  // The clock stood still while decoding and moved one frame on after the last submission.
  metrics->record_presented(held.frame->timestamp(), metrics_now(clock));
  const ClientLatency latency = metrics->client_latency();
  // Three pictures were decoded but only the one from the slot is recorded as presented, so the
  // totals hold one sample.
  EXPECT_EQ(latency.total.n, 1U);
  EXPECT_DOUBLE_EQ(latency.receive.p50, 0.3);
  EXPECT_DOUBLE_EQ(latency.queue.p50, 0.2);
  EXPECT_DOUBLE_EQ(latency.decode.p50, 0);
  EXPECT_DOUBLE_EQ(latency.present.p50, 16.667);
}

TEST_F(VideoDecoderTest, FramesBeforeSetUpOrAfterAFailedOneAreIgnored) {
  const auto clip = h264_clip(ClipSpec{.frames = 3});
  auto decoder = open();
  // Without an open codec context a unit is answered with 0 and not counted, which is why
  // submitted is still 0 after both rounds.
  EXPECT_EQ(play(*decoder, clip), std::vector<std::int32_t>(3, 0));
  EXPECT_EQ(decoder->video_setup(VideoSetup{format::Av1Main8, 128, 96, 60}), -1);
  EXPECT_EQ(play(*decoder, clip), std::vector<std::int32_t>(3, 0));
  EXPECT_EQ(slot.take().put_count, 0U);
  EXPECT_EQ(metrics->snapshot().frames.submitted, 0U);
  EXPECT_EQ(warnings_starting("FFmpeg: desteklenmeyen video formatı"),
            std::vector<std::string>{"FFmpeg: desteklenmeyen video formatı Av1Main8"});
}

// One broken predicted unit stops decoding until the next key frame. Requests repeat every twelfth
// unit, since eleven frames are 183,337 µs, still under the gap, and twelve are 200,004 µs: 5, 17,
// 29.
TEST_F(VideoDecoderTest, CorruptUnitAsksForKeyFramesAtMostEvery200MsAndRecovers) {
  auto clip = h264_clip(ClipSpec{.frames = 60, .key_every = 30});
  ASSERT_EQ(clip.size(), 60U);
  // The expected numbers rest on the second key frame being unit 30.
  ASSERT_TRUE(clip[30].key);
  clip[5] = testing::corrupted(clip[5]);
  auto decoder = ready();
  const auto answers = play(*decoder, clip);

  // Unit 5 fails at 83 ms; units 17 and 29 are the first 200 ms or more after the last request;
  // unit 30 is a key frame and decodes.
  std::vector<std::int32_t> expected(60, 0);
  expected[5] = expected[17] = expected[29] = -1;
  EXPECT_EQ(answers, expected);
  const MetricsSnapshot snapshot = metrics->snapshot();
  EXPECT_EQ(snapshot.frames.idr_requests, 3U);
  // Units 17 and 29 are dropped as well as answered with -1, so they count here too. With the
  // failed unit 5 and the 35 decoded ones this makes up all 60.
  EXPECT_EQ(snapshot.frames.dropped_awaiting_idr, 24U) << "units 6 to 29";
  EXPECT_EQ(snapshot.frames.decoded, 35U) << "units 0 to 4 and 30 to 59";
  EXPECT_EQ(slot.take().put_count, 35U);
  // The line above has taken once already; the slot is expected to still hold the last picture.
  EXPECT_EQ(slot.take().frame->timestamp(), 60 * static_cast<std::int64_t>(kFrameUs) * 1000);
}

TEST_F(VideoDecoderTest, KeyFrameEndsTheWaitSoABrokenOneAsksAgainAtOnce) {
  // Two broken key frames 1/60 s apart, then a good one: each key frame ends the wait and forgets
  // the last request, so the second failure asks again although the first asked 17 ms before.
  auto clip = h264_clip(ClipSpec{.frames = 3, .key_every = 1});
  clip[0] = testing::corrupted(clip[0]);
  clip[1] = testing::corrupted(clip[1]);
  auto decoder = ready();
  EXPECT_EQ(play(*decoder, clip), (std::vector<std::int32_t>{-1, -1, 0}));
  EXPECT_EQ(slot.take().put_count, 1U) << "the third key frame decodes";
  EXPECT_EQ(metrics->snapshot().frames.idr_requests, 2U);
}

TEST_F(VideoDecoderTest, FailureLinesAreThrottled) {
  // Every unit is a key frame, so none is dropped while waiting for one: all 100 reach FFmpeg and
  // fail there.
  auto clip = h264_clip(ClipSpec{.frames = 100, .key_every = 1});
  ASSERT_EQ(clip.size(), 100U);
  for (auto& unit : clip) unit = testing::corrupted(unit);
  auto decoder = ready();
  play(*decoder, clip);
  std::vector<std::string> totals;
  // Cut from the last parenthesis, which leaves only the running total and keeps FFmpeg's own
  // error text out of the comparison.
  for (const auto& line : warnings_starting("FFmpeg avcodec_")) totals.push_back(line.substr(line.rfind('(')));
  // The first five errors are written, then every hundredth, so 100 errors leave six lines.
  EXPECT_EQ(totals, (std::vector<std::string>{"(toplam 1 hata)", "(toplam 2 hata)", "(toplam 3 hata)",
                                              "(toplam 4 hata)", "(toplam 5 hata)", "(toplam 100 hata)"}));
}

// FFmpeg decodes these pictures without error, but their format has no pixel layout here. They are
// therefore dropped after decoding, without a key frame request, and the warning is written once
// for ten pictures.
TEST_F(VideoDecoderTest, TenBitPicturesAreRefusedWithOneWarning) {
  const auto clip = h264_clip(ClipSpec{.frames = 10, .pixel_format = AV_PIX_FMT_YUV420P10LE});
  ASSERT_EQ(clip.size(), 10U);
  auto decoder = ready();
  EXPECT_EQ(play(*decoder, clip), std::vector<std::int32_t>(10, 0));
  EXPECT_EQ(slot.take().put_count, 0U);
  const auto warned = warnings_starting("FFmpeg: desteklenmeyen kare biçimi");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0], "FFmpeg: desteklenmeyen kare biçimi (AVPixelFormat " +
                           std::to_string(static_cast<int>(AV_PIX_FMT_YUV420P10LE)) + "); kareler atlanıyor");
}

TEST_F(VideoDecoderTest, SliceCountOfferedToTheHost) {
  struct Case {
    unsigned processors;
    std::optional<std::uint32_t> slices;
    std::string name;
  };
  // The host is offered as many slices as there are threads; with a single thread nothing is
  // offered, though the name still says 1.
  const std::vector<Case> cases = {{8, 4U, "yazılım, 4 iş parçacığı"},
                                   {2, 2U, "yazılım, 2 iş parçacığı"},
                                   {1, std::nullopt, "yazılım, 1 iş parçacığı"}};
  for (const auto& c : cases) {
    auto decoder = open(VideoBackend::Software, c.processors);
    EXPECT_EQ(decoder->decoder_capabilities()->slices_per_frame, c.slices) << c.processors;
    EXPECT_FALSE(decoder->decoder_capabilities()->direct_submit);
    EXPECT_FALSE(decoder->decoder_capabilities()->pull_renderer);
    EXPECT_EQ(decoder->decoder_name(), c.name);
  }
}

TEST_F(VideoDecoderTest, ForcedHardwareFallsBackToSoftwareWithoutVaapi) {
  // Where a device node exists the VAAPI device might open, and the fallback would not be taken.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine may have a VAAPI device";
  auto decoder = open(VideoBackend::Hardware, 8);
  EXPECT_EQ(decoder->decoder_name(), "yazılım, 4 iş parçacığı");
  const auto warned = warnings_starting("FFmpeg: vaapi aygıtı açılamadı (");
  ASSERT_EQ(warned.size(), 1U);
  // Only the start and the end are compared, as FFmpeg's error text stands between them.
  EXPECT_TRUE(warned[0].ends_with("), yazılım decode")) << warned[0];
  EXPECT_TRUE(log.contains(logging::Level::Info, "stream.video",
                           "video çözücü seçildi: FFmpeg (yazılım, 4 iş parçacığı) — "
                           "ORVANE_VIDEO_BACKEND=ffmpeg-hw; vaapi açılamadı"));
}

TEST_F(VideoDecoderTest, StopAndReleaseEmptyTheSlot) {
  const auto clip = h264_clip(ClipSpec{.frames = 5});
  auto decoder = ready();
  play(*decoder, clip);
  ASSERT_NE(slot.take().frame, nullptr);
  // Stopping empties the slot although the decoder lives on; the set-up further down shows that it
  // can be used again.
  decoder->video_stop();
  EXPECT_EQ(slot.take().frame, nullptr);
  const double frozen = metrics->snapshot().duration_s;
  clock.advance_ms(3000);
  EXPECT_DOUBLE_EQ(metrics->snapshot().duration_s, frozen) << "the stop freezes the duration";

  // Set up again on the same decoder: it decodes once more; its release empties the slot.
  ASSERT_EQ(decoder->video_setup(VideoSetup{format::H264, 128, 96, 60}), 0);
  // The clip begins with a key frame, so the new codec context can decode it from its first unit;
  // the frame indices go on from the first round.
  play(*decoder, clip);
  ASSERT_NE(slot.take().frame, nullptr);
  decoder.reset();
  EXPECT_EQ(slot.take().frame, nullptr);
}

TEST_F(VideoDecoderTest, FormatsOfferedFollowTheDecodersPresent) {
  auto decoder = open();
  // H.264 is bit 0x0001 and HEVC bit 0x0100, so both together make 0x0101. This line holds with or
  // without an HEVC decoder; the next one demands it.
  EXPECT_EQ(decoder->supported_formats(), hevc_decoder_available() ? 0x0101U : 0x0001U);
  EXPECT_TRUE(hevc_decoder_available()) << "Debian's FFmpeg has an HEVC decoder";
}

}  // namespace
}  // namespace orvane::stream::video
