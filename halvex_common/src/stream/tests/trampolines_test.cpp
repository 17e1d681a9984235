/*
 * Calls the entries of the listener, video and audio callback tables as the streaming core would,
 * and checks what reaches the C++ handlers behind them. A test installs recording handlers,
 * fetches the table, calls entries and compares the lines the handlers left in a shared journal;
 * take() returns those lines and empties it. The handler slots, the journal and the fake core's
 * state are shared by the whole process, so the fixture resets them around each test. Tables are
 * fetched after installing, because the video table's capability mask and submit entry depend on
 * the decoder in the slot.
 */
#include <core_video.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fake_core.hpp"
#include "recording_handlers.hpp"
#include "stream/bindings/bindings.hpp"

using ::testing::ElementsAre;
using namespace halvex::stream;

namespace {

// Empties the slots at both ends: before a test in case something was left behind, and after it so
// that no handler outlives the objects of the test that made it for long.
class Trampolines : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test binary afresh for a death test instead of only forking,
    // so the child does not inherit locks held by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake_core::reset();
    clear_listeners();
    drop_video_handler();
    drop_audio_handler();
    // Emptying a slot can itself write a "released" line, so the journal is cleared last;
    // otherwise such a line would turn up in the next comparison.
    test::journal().take();
  }
  void TearDown() override {
    clear_listeners();
    drop_video_handler();
    drop_audio_handler();
  }
  // Events and progress go to two separate handler objects, but the core sees one table that
  // serves both.
  void install_listener() {
    install_listeners(std::make_unique<test::Listener>("events"), std::make_unique<test::Listener>("progress"));
    listeners = listener_callback_table();
  }
  CORE_LISTENER_TABLE listeners{};
};

TEST_F(Trampolines, ListenerEntriesReachTheirHandlerUnchanged) {
  install_listener();
  fake_core::state().hdr = CORE_HDR_METADATA{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}};
  // The two arrays differ in their first and last bytes, which is what the journal prints ("1..9
  // 2..8"), so swapped sides or a copy that stops short would show.
  uint8_t left[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  uint8_t right[10] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 8};
  listeners.onStageBegin(0);
  listeners.onStageDone(11);
  listeners.onStageError(4, -102);
  listeners.onConnected();
  listeners.onQualityChange(1);
  // 0xFFFF must come out as 65535; a signed 16-bit step on the way would turn it into -1.
  listeners.onRumble(3, 0xFFFF, 7);
  listeners.onTriggerRumble(2, 5, 6);
  listeners.onLedColour(1, 10, 20, 30);
  listeners.onTriggerEffect(4, 0x3, 1, 2, left, right);
  listeners.onHdrToggle(0);  // metadata is asked for whatever the flag says
  // With no metadata in the core the toggle still reaches the listener, which then records "none".
  fake_core::state().hdr.reset();
  listeners.onHdrToggle(1);
  listeners.onTerminated(-100);
  EXPECT_THAT(test::journal().take(),
              ElementsAre("stage_begin 0", "stage_done 11", "stage_error 4 -102", "connected", "quality 1",
                          "rumble 3 65535 7", "trigger_rumble 2 5 6", "led 1 10 20 30",
                          "trigger_effect 4 3 1 2 1..9 2..8", "hdr 0 1..13", "hdr 1 none", "terminated -100"));
}

// Only kinds 1 and 2 get through. Other values are ignored silently, unlike a bad stage or quality
// value, which ends the process.
TEST_F(Trampolines, MotionRequestsOfUnknownKindAreDropped) {
  install_listener();
  struct Case {
    uint8_t kind;
    bool reaches;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {255, false}};
  for (const Case& c : cases) {
    listeners.onMotionRequest(1, c.kind, 200);
    // Taking the lines per case keeps a motion recorded for one kind from hiding a missing one for
    // the next.
    auto lines = test::journal().take();
    if (c.reaches) {
      EXPECT_THAT(lines, ElementsAre("motion 1 " + std::to_string(c.kind) + " 200")) << int(c.kind);
    } else {
      EXPECT_TRUE(lines.empty()) << int(c.kind);
    }
  }
}

// Installing into a full slot destroys what was there, events before progress. The first
// comparison must name only the old handlers; the new ones stay in place until the slots are
// emptied and only then write their own lines.
TEST_F(Trampolines, InstallingReplacesAndReleasesThePreviousHandlersFirst) {
  install_listeners(std::make_unique<test::Listener>("old events"), std::make_unique<test::Listener>("old progress"));
  install_listeners(std::make_unique<test::Listener>("new events"), std::make_unique<test::Listener>("new progress"));
  install_video_handler(std::make_unique<test::Decoder>("old decoder"));
  install_video_handler(std::make_unique<test::Decoder>("new decoder"));
  install_audio_handler(std::make_unique<test::Player>("old player"));
  install_audio_handler(std::make_unique<test::Player>("new player"));
  EXPECT_THAT(test::journal().take(), ElementsAre("old events released", "old progress released",
                                                  "old decoder released", "old player released"));
  clear_listeners();
  drop_video_handler();
  drop_audio_handler();
  EXPECT_THAT(test::journal().take(), ElementsAre("new events released", "new progress released",
                                                  "new decoder released", "new player released"));
}

// The core may call a table whose slots are empty, for instance after a cleanup. Entries that
// return a value must then answer 0, and the rest must return without touching their arguments,
// which is why null pointers are good enough here.
TEST_F(Trampolines, EmptySlotsAnswerZeroAndCallNothing) {
  CORE_LISTENER_TABLE l = listener_callback_table();
  CORE_VIDEO_TABLE v = video_callback_table();
  CORE_AUDIO_TABLE a = audio_callback_table();
  uint8_t block[10] = {};
  CORE_ENCODED_FRAME frame{};
  // Out-of-range values too: with nothing installed no check runs and nothing happens.
  l.onStageBegin(40);
  l.onStageDone(1);
  l.onStageError(1, -1);
  l.onConnected();
  l.onTerminated(0);
  l.onLogLine("late line\n");
  l.onRumble(0, 1, 2);
  l.onQualityChange(7);
  l.onHdrToggle(1);
  l.onTriggerRumble(0, 1, 2);
  l.onMotionRequest(0, 1, 2);
  l.onLedColour(0, 1, 2, 3);
  l.onTriggerEffect(0, 1, 2, 3, block, block);
  EXPECT_EQ(v.videoSetup(CORE_VIDEO_FORMAT_H264, 1, 1, 60, nullptr, 0), 0);
  v.videoStart();
  EXPECT_EQ(v.submitDecodeUnit(&frame), 0);
  v.videoStop();
  v.videoCleanup();
  EXPECT_EQ(a.audioInit(0, nullptr, nullptr, 0), 0);
  a.audioStart();
  a.audioPlayPacket("x", 1);
  a.audioStop();
  a.audioCleanup();
  // The mask is plain data filled in when the table is fetched, not an entry to call, so it is
  // compared directly.
  EXPECT_EQ(v.videoCapabilityMask, 0);
  EXPECT_TRUE(test::journal().take().empty());
}

// A value outside the contract ends the process with a "fatal:" text. Each case installs its
// handler inside the call, because with an empty slot the entry would return before any check, and
// because the handler then lives only in the child process.
TEST_F(Trampolines, BrokenContractsEndTheProcessWithTheirText) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* text;
  };
  auto listener_table = [] {
    install_listeners(std::make_unique<test::Listener>("e"), std::make_unique<test::Listener>("p"));
    return listener_callback_table();
  };
  auto video_table = [] {
    install_video_handler(std::make_unique<test::Decoder>());
    return video_callback_table();
  };
  auto audio_table = [] {
    install_audio_handler(std::make_unique<test::Player>());
    return audio_callback_table();
  };
  // Builds a frame with a single four-byte chunk and lets the edit change one field before
  // submitting. Both captures are by value: the returned closure is stored in the case table and
  // runs long after this call has ended.
  auto submit = [video_table](auto edit) {
    return [video_table, edit] {
      uint8_t bytes[4] = {};
      CORE_FRAME_CHUNK chunk{nullptr, bytes, 4, CORE_CHUNK_PICTURE, nullptr};
      CORE_ENCODED_FRAME frame{};
      frame.chunkList = &chunk;
      edit(frame, chunk);
      video_table().submitDecodeUnit(&frame);
    };
  };
  // Several values lie just past an accepted one: stage 11 and quality 1 pass in the first test,
  // while 12 and 2 must end the process. For formats, 0x0003 has two bits set, and 0x0002 has one
  // bit but is still refused.
  const Case cases[] = {
      {"stage begin 12", [=] { listener_table().onStageBegin(12); }, "valid stage"},
      {"stage done -1", [=] { listener_table().onStageDone(-1); }, "valid stage"},
      {"stage error 12", [=] { listener_table().onStageError(12, -1); }, "valid stage"},
      {"quality 2", [=] { listener_table().onQualityChange(2); }, "valid connection status"},
      {"format two bits", [=] { video_table().videoSetup(0x0003, 1, 1, 60, nullptr, 0); }, "invalid video format"},
      {"format not known", [=] { video_table().videoSetup(0x0002, 1, 1, 60, nullptr, 0); }, "invalid video format"},
      {"format zero", [=] { video_table().videoSetup(0, 1, 1, 60, nullptr, 0); }, "invalid video format"},
      {"format above 16 bits", [=] { video_table().videoSetup(0x10000, 1, 1, 60, nullptr, 0); },
       "invalid video format"},
      {"audio marker", [=] { audio_table().audioInit(0x000302CB, nullptr, nullptr, 0); },
       "a valid audio configuration"},
      {"chunk kind 4", submit([](CORE_ENCODED_FRAME&, CORE_FRAME_CHUNK& c) { c.chunkKind = 4; }), "valid buffer type"},
      {"frame kind 2", submit([](CORE_ENCODED_FRAME& f, CORE_FRAME_CHUNK&) { f.frameKind = 2; }), "valid frame type"},
      {"colour space 3", submit([](CORE_ENCODED_FRAME& f, CORE_FRAME_CHUNK&) { f.colourSpace = 3; }),
       "valid Colorspace"},
  };
  for (const Case& c : cases) {
    // The expected text is matched as a regular expression against the child's stderr, and the
    // child must also exit abnormally. The journal of this process stays untouched.
    EXPECT_DEATH(c.call(), std::string("fatal: ") + c.text) << c.what;
  }
}

// The journal shows formats in decimal, so 256 and 32768 stand for the two constants. The second
// is the top bit of a 16-bit value and must not come out negative. Neither the context nor the 7
// passed as flags appears in a line.
TEST_F(Trampolines, VideoSetupPassesTheFormatAndSizeButNotContextOrFlags) {
  install_video_handler(std::make_unique<test::Decoder>());
  CORE_VIDEO_TABLE v = video_callback_table();
  int context = 0;
  EXPECT_EQ(v.videoSetup(CORE_VIDEO_FORMAT_H265, 1920, 1080, 120, &context, 7), 0);
  EXPECT_EQ(v.videoSetup(CORE_VIDEO_FORMAT_AV1_HIGH10_444, 640, 480, 30, nullptr, 0), 0);
  v.videoStart();
  v.videoStop();
  v.videoCleanup();
  v.videoStart();  // the cleanup emptied the slot
  EXPECT_THAT(test::journal().take(), ElementsAre("video_setup 256 1920x1080@120", "video_setup 32768 640x480@30",
                                                  "video_start", "video_stop", "decoder released"));
}

// The mask packs flags in the low bits and a number in the top byte. For the direct decoder, 4
// becomes 4 << 24 = 0x04000000, plus 0x01 for its last flag. For the pull decoder, 300 is capped
// at 255, giving 0xFF000000 plus 0x20; its last flag is also set but adds no 0x01. No answer at
// all and an answer with nothing set both give 0.
TEST_F(Trampolines, CapabilityMaskFollowsTheDecoderAnswer) {
  struct Case {
    std::optional<DecoderCapabilities> caps;
    int mask;
    bool submits;
  };
  DecoderCapabilities all_rfi{std::nullopt, true, true, true, false, false};
  DecoderCapabilities direct{4u, false, false, false, false, true};
  DecoderCapabilities pull{300u, false, false, false, true, true};
  DecoderCapabilities none_set{};
  const Case cases[] = {
      {std::nullopt, 0, true},
      {none_set, 0, true},
      {all_rfi, 0x02 | 0x04 | 0x40, true},
      {direct, 0x04000001, true},
      {pull, static_cast<int>(0xFF000020u), false},
      {DecoderCapabilities{255u}, static_cast<int>(0xFF000000u), true},
  };
  for (const Case& c : cases) {
    auto decoder = std::make_unique<test::Decoder>();
    decoder->capabilities = c.caps;
    install_video_handler(std::move(decoder));
    // The table is fetched again for each decoder, since an earlier copy would keep the mask of
    // the previous one.
    CORE_VIDEO_TABLE v = video_callback_table();
    // Compared as unsigned, because a top byte of 0xFF sets the sign bit and the int would be
    // negative.
    EXPECT_EQ(static_cast<unsigned>(v.videoCapabilityMask), static_cast<unsigned>(c.mask));
    // A decoder that pulls its frames gets a null submit entry; the others keep theirs.
    EXPECT_EQ(v.submitDecodeUnit != nullptr, c.submits);
  }
}

TEST_F(Trampolines, DecodeUnitsBecomeEncodedFrames) {
  std::vector<EncodedFrame> frames;
  auto decoder = std::make_unique<test::Decoder>();
  // The decoder is moved into the slot, so it records into a vector owned by the test, which can
  // still be read afterwards.
  decoder->frames = &frames;
  decoder->submit_result = CORE_FRAME_NEED_IDR;
  install_video_handler(std::move(decoder));
  CORE_VIDEO_TABLE v = video_callback_table();

  uint8_t data[5][3] = {{1}, {2, 2}, {3, 3, 3}, {4}, {5, 5}};
  CORE_FRAME_CHUNK chunks[5];
  const int32_t kinds[5] = {CORE_CHUNK_VPS, CORE_CHUNK_SPS, CORE_CHUNK_PPS, CORE_CHUNK_PICTURE, CORE_CHUNK_PICTURE};
  const int32_t counts[5] = {1, 2, 3, 1, 2};
  // Links the chunks in array order and ends the list with null. The last element is therefore a
  // complete one-chunk list by itself, which the second unit uses.
  for (int i = 0; i < 5; ++i) chunks[i] = {i < 4 ? &chunks[i + 1] : nullptr, data[i], counts[i], kinds[i], nullptr};

  CORE_ENCODED_FRAME unit{};
  // The largest unsigned index reaches the handler as -1, the same 32 bits read as signed.
  unit.frameIndex = 0xFFFFFFFF;
  unit.frameKind = CORE_FRAME_KIND_KEY;
  unit.hostLatencyTenthMs = 15;
  unit.firstPacketUs = 1000;
  unit.lastPacketUs = 1450;
  unit.completedUs = 1600;
  unit.displayAtUs = 777;
  unit.colourSpace = 2;
  unit.chunkList = chunks;
  // Worked times in microseconds: assembly is 1600 - 1000 = 600, receive is 1600 - 1450 = 150, and
  // queue is 2000 - 1600 = 400. The host latency of 15 tenths of a millisecond becomes 1500.
  fake_core::state().now_us = 2000;
  // The decoder's own answer goes back to the core, which is how it can ask for a new key frame.
  EXPECT_EQ(v.submitDecodeUnit(&unit), CORE_FRAME_NEED_IDR);

  // A host latency of 0 means there is no measurement, so the handler sees an empty optional and
  // not a zero duration.
  unit.hostLatencyTenthMs = 0;
  unit.firstPacketUs = 1700;  // later than completion
  unit.lastPacketUs = 1800;
  unit.frameKind = CORE_FRAME_KIND_PREDICTED;
  unit.colourSpace = 0;
  unit.chunkList = &chunks[4];
  // All three differences are now negative (1600 - 1700, 1600 - 1800 and 1500 - 1600), and each
  // must be reported as 0.
  fake_core::state().now_us = 1500;  // before completion
  v.submitDecodeUnit(&unit);

  ASSERT_EQ(frames.size(), 2u);
  const EncodedFrame& key = frames[0];
  ASSERT_EQ(key.chunks.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Equal pointers show that the bytes are not copied: a chunk is a view into the core's buffer
    // and is valid only as long as that buffer.
    EXPECT_EQ(key.chunks[i].bytes.data(), data[i]);
    EXPECT_EQ(key.chunks[i].bytes.size(), static_cast<std::size_t>(counts[i]));
    EXPECT_EQ(static_cast<int>(key.chunks[i].kind), kinds[i]);
  }
  EXPECT_EQ(key.frame_index, -1);
  EXPECT_EQ(key.frame_kind, FrameKind::Key);
  EXPECT_EQ(key.colour_space, Colorspace::Rec2020);
  EXPECT_EQ(key.host_latency, std::chrono::microseconds(1500));
  EXPECT_EQ(key.display_at.count(), 777);
  EXPECT_EQ(key.assembly_time.count(), 600);
  EXPECT_EQ(key.receive_time.count(), 150);
  EXPECT_EQ(key.queue_time.count(), 400);

  const EncodedFrame& late = frames[1];
  ASSERT_EQ(late.chunks.size(), 1u);
  EXPECT_EQ(late.chunks[0].bytes.data(), data[4]);
  EXPECT_FALSE(late.host_latency.has_value());
  EXPECT_EQ(late.frame_kind, FrameKind::Predicted);
  EXPECT_EQ(late.assembly_time.count(), 0);
  EXPECT_EQ(late.receive_time.count(), 0);
  EXPECT_EQ(late.queue_time.count(), 0);
}

// A packet's time stamp is its count since the last start times the frame length in whole
// milliseconds. At 48000 Hz, 240 samples last 5 ms, so the packets read 5, 10 and 15; 120 samples
// last 2.5 ms, counted as 2, so they read 2, 4 and 6.
TEST_F(Trampolines, AudioClockStampsPacketsByFrameDuration) {
  install_audio_handler(std::make_unique<test::Player>());
  CORE_AUDIO_TABLE a = audio_callback_table();
  struct Case {
    int samples;
    int ms;
  } cases[] = {{240, 5}, {480, 10}, {120, 2}};
  for (const Case& c : cases) {
    ::OpusMultistreamConfig opus{48000, 2, 1, 1, c.samples, {0, 1}};
    EXPECT_EQ(a.audioInit(CORE_MAKE_AUDIO_CONFIG(2, 0x3), &opus, nullptr, 0), 0);
    a.audioStart();
    a.audioPlayPacket("abc", 3);
    a.audioPlayPacket(nullptr, 0);  // a lost packet
    // An empty packet with a valid pointer is handled like a lost one: it is passed on with length
    // 0 and still moves the clock.
    a.audioPlayPacket("abc", 0);
    // A second start sets the clock back, so the next packet is stamped as the first again.
    a.audioStart();
    a.audioPlayPacket("ab", 2);
    const std::string init =
        "audio_init 2 3 OpusMultistreamConfig { sample_rate: 48000, channel_count: 2, "
        "streams: 1, coupled_streams: 1, samples_per_frame: " +
        std::to_string(c.samples) + ", mapping: [0, 1, 0, 0, 0, 0, 0, 0] }";
    const auto at = [&](int n) { return " @" + std::to_string(n * c.ms); };
    EXPECT_THAT(test::journal().take(), ElementsAre(init, "audio_start", "play 3" + at(1), "play 0" + at(2),
                                                    "play 0" + at(3), "audio_start", "play 2" + at(1)));
  }
  ::OpusMultistreamConfig surround{48000, 6, 4, 2, 240, {0, 4, 1, 5, 2, 3}};
  a.audioInit(CORE_MAKE_AUDIO_CONFIG(6, 0x3F), &surround, nullptr, 0);
  a.audioStop();
  a.audioCleanup();
  // The cleanup released the player, so this packet must leave no line.
  a.audioPlayPacket("a", 1);
  EXPECT_THAT(test::journal().take(),
              ElementsAre(::testing::StartsWith("audio_init 6 63 OpusMultistreamConfig { sample_rate: 48000, "
                                                "channel_count: 6, streams: 4, coupled_streams: 2"),
                          "audio_stop", "player released"));
}

// Trailing carriage returns and line feeds are removed, however many, while inner ones stay. Bytes
// that are not valid UTF-8 become U+FFFD (EF BF BD): one for a sequence cut short, but one per
// byte for an overlong form or a surrogate.
TEST_F(Trampolines, LogLinesAreCleanedBeforeTheListenerSeesThem) {
  install_listener();
  struct Case {
    std::string line;
    // The literals with "\xA7" are split before the "e", because a hex escape takes in every hex
    // digit that follows it.
    std::string seen;
  } cases[] = {
      {"Requesting IDR frame on behalf of DR\n", "Requesting IDR frame on behalf of DR"},
      {"ends in three\r\n\n", "ends in three"},
      {"inner\nline feed kept\n", "inner\nline feed kept"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82 sequence", "cut \xEF\xBF\xBD sequence"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"t\xC3\xBCrk\xC3\xA7"
       "e \xF0\x9F\x8E\xAE",
       "t\xC3\xBCrk\xC3\xA7"
       "e \xF0\x9F\x8E\xAE"},
      {"\r\n", ""},
  };
  for (const Case& c : cases) {
    // Passing the text through "%s" keeps its contents from being read as a format.
    listeners.onLogLine("%s", c.line.c_str());
    // A line made only of line ends still reaches the listener, as empty text.
    EXPECT_THAT(test::journal().take(), ElementsAre("log " + c.seen)) << c.line;
  }
  listeners.onLogLine("Video stream start failed: %d\n", -1);
  EXPECT_THAT(test::journal().take(), ElementsAre("log Video stream start failed: -1"));

  // The formatted text is cut to 2047 characters, what a 2048-byte buffer holds beside its
  // terminating zero. The line feed lies beyond the cut.
  const std::string long_line(3000, 'x');
  listeners.onLogLine("%s\n", long_line.c_str());
  auto lines = test::journal().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "log " + std::string(2047, 'x'));
}

}  // namespace
