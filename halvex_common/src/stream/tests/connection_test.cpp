/*
 * Exercises the stream bindings from start to stop against a scripted core. A test starts a
 * connection through start(), reads back the arguments and callback tables the fake core captured,
 * then calls those callbacks itself, as the core would, and checks which lines the recording
 * handlers wrote to the journal. The core's scripted state, the journal and the connection
 * instance are shared by the whole process, so the fixture clears the first two before each test
 * and expects the connection to have ended after it. Two plain tests at the end cover error texts
 * and the strings fetched from the core.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

#include "fake_core.hpp"
#include "log.hpp"
#include "recording_handlers.hpp"
#include "stream/bindings/bindings.hpp"
#include "stream/bindings/connection.hpp"
#include "stream/bindings/core_texts.hpp"
#include "test_support/thread_state.h"
#include "test_support/wait_until.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace halvex::stream;
using Kind = StreamError::Kind;

namespace {

// Values are chosen so that a mix-up shows: the key bytes run from 0xA0 to 0xAF, the key id has
// four different bytes, and the codec mode has its top bit set, which makes it negative once it is
// held as an int32_t.
HostConnectInfo sample_info() {
  HostConnectInfo info;
  info.address = "192.168.1.20";
  info.gfe_version = "3.23.0.74";
  info.rtsp_session_url = "rtspenc://192.168.1.20:48010";
  info.app_version = halvex::ServerVersion{7, 1, 431, -1, halvex::ServerType::Sunshine};
  info.server_codec_mode_support = 0x80000301;
  for (int i = 0; i < 16; ++i) info.rikey[i] = static_cast<uint8_t>(0xA0 + i);
  info.rikeyid = 0x01020304;
  return info;
}

// The channel mask 0x3F has six bits set, matching audio_channels. Both numbers come back in the
// packed audio configuration and in the audio_init journal line, so changing one here means
// changing those expectations.
StreamSettings sample_settings() {
  StreamSettings s;
  s.width = 1920;
  s.height = 1080;
  s.fps = 60;
  s.refresh_rate_x100 = 6000;
  s.bitrate_kbps = 20000;
  s.video_formats = 0x0101;
  s.audio_channels = 6;
  s.audio_channel_mask = 0x3F;
  s.colour_range = 1;
  s.colour_space = 2;
  s.remote_mode = 1;
  return s;
}

// One set of handlers for a single start. The default members build fresh objects for each
// Handlers, and a test can adjust them through the pointers before handing the set to start(),
// which moves them out.
struct Handlers {
  std::unique_ptr<test::Listener> events = std::make_unique<test::Listener>("events");
  std::unique_ptr<test::Listener> progress = std::make_unique<test::Listener>("progress");
  std::unique_ptr<test::Decoder> decoder = std::make_unique<test::Decoder>();
  std::unique_ptr<test::Player> player = std::make_unique<test::Player>();
};

// Default arguments are evaluated anew at each call, so two plain start() calls never share
// handlers. The pointers are moved into start_connection, which leaves their release to the
// bindings; that is why the tests can read release lines from the journal as soon as a start has
// been refused or a connection stopped.
base::Expected<StreamConnection, StreamError> start(HostConnectInfo info = sample_info(), Handlers h = {},
                                                    const StreamSettings& settings = sample_settings()) {
  return start_connection(acquire_instance(), std::move(info), settings, std::move(h.events), std::move(h.progress),
                          std::move(h.decoder), std::move(h.player));
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_core::reset();
    // Drops lines left by an earlier test, such as the releases written when its connection went
    // out of scope at the end of its body.
    test::journal().take();
    // Each record becomes one string of level, target and message, for instance "ERROR halvex
    // HvStartConnection failed with -1", which lets tests compare whole lines.
    halvex::log::set_sink([this](const halvex::log::Record& r) {
      logs.push_back(std::string(halvex::log::level_name(r.level)) + " " + std::string(r.target) + " " +
                     std::string(r.message));
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed; a
    // later log record would otherwise write into a dead vector.
    halvex::log::set_sink({});
    // The test body has returned by now and its local connection handles are gone, so an active
    // connection here means that dropping or stopping a handle did not end it. Left running, it
    // would make the next test's start fail with ConnectionAlreadyExists.
    EXPECT_FALSE(acquire_instance()->is_connection_active()) << "a test left its connection running";
  }
  std::vector<std::string> logs;
};

TEST_F(Connection, TheCoreIsHandedTheHostAndStreamFacts) {
  auto connection = start();
  ASSERT_TRUE(connection.has_value()) << to_string(connection.error());
  const fake_core::StartCall call = fake_core::last_start();
  EXPECT_EQ(call.address, "192.168.1.20");
  EXPECT_EQ(call.app_version, "7.1.431.-1");
  EXPECT_EQ(call.gfe_version, "3.23.0.74");
  EXPECT_EQ(call.session_url, "rtspenc://192.168.1.20:48010");
  // The core's field is signed. Casting back to uint32_t compares the bit pattern, since
  // 0x80000301 is stored as -2147482879, the number the log line below shows.
  EXPECT_EQ(static_cast<uint32_t>(call.codec_mode_support), 0x80000301u);
  const CORE_STREAM_SETTINGS& s = call.settings;
  EXPECT_EQ(s.videoWidth, 1920);
  EXPECT_EQ(s.videoHeight, 1080);
  EXPECT_EQ(s.frameRate, 60);
  EXPECT_EQ(s.videoBitrateKbps, 20000);
  EXPECT_EQ(s.maxPacketBytes, 1024);
  EXPECT_EQ(s.remoteMode, 1);
  // The channel mask sits in the upper 16 bits (0x3F) and the channel count in the byte below them
  // (0x06), so both sample settings can be read off this one value.
  EXPECT_EQ(static_cast<uint32_t>(s.audioConfig), 0x003F06CAu);
  EXPECT_EQ(s.videoFormatMask, 0x0101);
  EXPECT_EQ(s.refreshRateX100, 6000);
  EXPECT_EQ(s.colourSpace, 2);
  EXPECT_EQ(s.colourRange, 1);
  EXPECT_EQ(static_cast<uint32_t>(s.encryptionMask), 0xFFFFFFFFu);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.inputKey[i], 0xA0 + i);
  // The initialisation vector starts with the key id in big-endian order: 0x01020304 gives the
  // bytes 1, 2, 3, 4. The remaining twelve elements of this array are zero-initialised, so the
  // comparison also requires zeros after the id.
  const uint8_t iv[16] = {1, 2, 3, 4};
  EXPECT_EQ(memcmp(s.inputIv, iv, 16), 0);
  // StartCall defaults these pointers to 1 and the flags to -1, so null and 0 prove that the
  // bindings passed them and that the fake did not just leave its defaults in place.
  EXPECT_EQ(call.video_context, nullptr);
  EXPECT_EQ(call.video_flags, 0);
  EXPECT_EQ(call.audio_context, nullptr);
  EXPECT_EQ(call.audio_flags, 0);
  EXPECT_EQ(call.audio.audioCapabilityMask, CAPABILITY_DIRECT_SUBMIT);
  EXPECT_NE(call.video.submitDecodeUnit, nullptr);
  // ElementsAre also fixes the number of records: a successful start logs this one line and
  // nothing else. The capability word is 0x0 because the default test decoder reports no
  // capabilities.
  EXPECT_THAT(logs, ElementsAre("DEBUG halvex HvStartConnection inputs: codec_mode_support=-2147482879 "
                                "app_version=\"7.1.431.-1\" video_caps=0x0"));
  EXPECT_EQ(connection->server_version(), sample_info().app_version);
  std::move(*connection).stop();
}

TEST_F(Connection, AbsentVersionAndSessionUrlReachTheCoreAsNull) {
  HostConnectInfo info = sample_info();
  info.gfe_version.reset();
  info.rtsp_session_url.reset();
  Handlers h;
  // Unlike the default decoder this one reports capabilities, so the logged word changes from 0x0
  // to 0x2000002.
  h.decoder->capabilities = DecoderCapabilities{2u, true};
  auto connection = start(std::move(info), std::move(h));
  ASSERT_TRUE(connection.has_value());
  const fake_core::StartCall call = fake_core::last_start();
  // The fake turns a null pointer into an empty optional and an empty string into a set one, so
  // this tells a missing text from one passed as "".
  EXPECT_FALSE(call.gfe_version.has_value());
  EXPECT_FALSE(call.session_url.has_value());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0], ::testing::EndsWith(" video_caps=0x2000002"));
}

TEST_F(Connection, StagesReportOnTheStartingThreadAndStopSilencesLateCallbacks) {
  const auto starter = std::this_thread::get_id();
  std::thread::id seen;
  // The script plays the core's part during the start: it runs inside HvStartConnection and calls
  // the tables the bindings just passed in. That the calls reach the journal shows the handlers
  // are installed before the core is entered.
  fake_core::state().on_start = [&](const fake_core::StartCall& call) {
    seen = std::this_thread::get_id();
    call.listener.onStageBegin(CORE_STAGE_PLATFORM_INIT);
    call.listener.onStageDone(CORE_STAGE_PLATFORM_INIT);
    call.listener.onLogLine("done\n");
    ::OpusMultistreamConfig opus{48000, 2, 1, 1, 480, {0, 1}};
    call.audio.audioInit(call.settings.audioConfig, &opus, nullptr, 0);
    call.audio.audioStart();
    call.listener.onConnected();
    return 0;
  };
  auto connection = start();
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(seen, starter);
  const fake_core::StartCall call = fake_core::last_start();
  // Callbacks made from a thread other than the starter must reach the same handlers. Joining
  // before the journal is read makes both lines certain to be there.
  std::thread([&] {
    call.listener.onTerminated(-100);
    call.audio.audioPlayPacket("ab", 2);
  }).join();
  // The text of the log line arrives without its newline. audio_init reports 6 channels and mask
  // 63 (0x3F), taken from the audio configuration and not from the Opus structure, which says 2.
  // The packet time follows from that structure: 480 samples at 48000 Hz last 10 ms, hence "@10".
  EXPECT_THAT(test::journal().take(),
              ElementsAre("stage_begin 1", "stage_done 1", "log done", ::testing::StartsWith("audio_init 6 63 "),
                          "audio_start", "connected", "terminated -100", "play 2 @10"));

  std::move(*connection).stop();
  EXPECT_THAT(test::journal().take(),
              ElementsAre("events released", "progress released", "decoder released", "player released"));
  // The captured tables outlive the connection, so the core may still call them after stop. Such
  // calls must do nothing, and videoSetup must still answer 0 though no decoder is left to ask.
  std::thread([&] {
    call.listener.onTerminated(-100);
    call.listener.onLogLine("after stop\n");
    EXPECT_EQ(call.video.videoSetup(CORE_VIDEO_FORMAT_H264, 1, 1, 1, nullptr, 0), 0);
    call.audio.audioPlayPacket("ab", 2);
  }).join();
  EXPECT_THAT(test::journal().take(), IsEmpty());
}

// Three threads hammer one callback each while the main thread stops the connection: rumble goes
// to the events handler, packets to the player and log lines to the progress handler. The
// interleaving differs from run to run, so the checks compare positions in the journal and never
// expect an exact sequence.
TEST_F(Connection, CallbacksRacingAStopNeverReachAReleasedHandler) {
  auto connection = start();
  ASSERT_TRUE(connection.has_value());
  const fake_core::StartCall call = fake_core::last_start();
  std::atomic<bool> stopped{false};
  std::vector<std::thread> core_threads;
  for (int t = 0; t < 3; ++t) {
    core_threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t == 0) call.listener.onRumble(1, 2, 3);
        if (t == 1) call.audio.audioPlayPacket("ab", 2);
        if (t == 2) call.listener.onLogLine("line %d\n", i);
        // After the stop, odd rounds give up the processor so that the threads' remaining late
        // calls are spread out and mixed.
        if (stopped.load() && i % 2) std::this_thread::yield();
      }
    });
  }
  std::move(*connection).stop();
  stopped = true;
  // The journal is read after the joins, so a line written by a late callback cannot be missed.
  for (auto& thread : core_threads) thread.join();
  const auto lines = test::journal().take();
  // Stop empties the slots one after the other, so a callback may still reach a handler whose slot
  // is not emptied yet (the player after the decoder's release); none reaches a handler after its own.
  std::vector<std::string> releases;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(releases),
               [](const std::string& line) { return line.ends_with(" released"); });
  EXPECT_THAT(releases, ElementsAre("events released", "progress released", "decoder released", "player released"));
  // Gives the position of the first equal line, or the number of lines when there is none.
  const auto index_of = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // Searches from the back and converts the reverse iterator to a forward index: for the final
  // line, rend - at is the size, so the result is size - 1. It gives -1 when no such call got
  // through, which then counts as being before the release.
  const auto last_call = [&](const std::string& prefix) {
    const auto at =
        std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.starts_with(prefix); });
    return at == lines.rend() ? std::ptrdiff_t{-1} : lines.rend() - at - 1;
  };
  const struct {
    const char* call;
    const char* release;
  } handlers[] = {{"rumble ", "events released"}, {"log line ", "progress released"}, {"play ", "player released"}};
  for (const auto& h : handlers) {
    EXPECT_LT(last_call(h.call), index_of(h.release)) << "\"" << h.call << "\" after \"" << h.release << "\"";
  }
  EXPECT_EQ(fake_core::state().stop_calls, 1);
}

// A core thread inside the player's callback while stop runs: the player is released only once the
// callback has returned, never under it.
TEST_F(Connection, StopReleasesAHandlerOnlyAfterItsCallbackInFlightReturns) {
  // Bounded to ten seconds so that a condition that never comes true makes the test fail instead
  // of hang.
  const auto wait_for = [](const std::function<bool()>& condition) {
    return test_support::wait_until(condition, std::chrono::seconds(10), std::chrono::milliseconds(1));
  };
  std::atomic<bool> inside{false}, go_on{false};
  Handlers h;
  // Holds the core thread inside play_packet until go_on is set. The player writes its "play" line
  // after this hook returns, so that line's place in the journal marks the end of the callback.
  h.player->inside_play = [&] {
    inside = true;
    wait_for([&] { return go_on.load(); });
  };
  auto connection = start(sample_info(), std::move(h));
  ASSERT_TRUE(connection.has_value());
  const fake_core::StartCall call = fake_core::last_start();
  std::thread core_thread([&] { call.audio.audioPlayPacket("ab", 2); });
  // The result is kept and checked at the end. A fatal assertion here would return from the test
  // while core_thread is still joinable, and destroying a joinable std::thread terminates the
  // process.
  const bool entered = wait_for([&] { return inside.load(); });
  std::atomic<pid_t> stopper_tid{0};
  std::thread stopper([&] {
    // Published before stop is called, because the main thread needs the kernel's id for this
    // thread to watch it fall asleep.
    stopper_tid = ::gettid();
    std::move(*connection).stop();
  });
  while (stopper_tid.load() == 0) std::this_thread::yield();
  // Nothing else contends for what stop takes before the player's slot, so the stopping thread
  // first blocks there: once it sleeps (or has ended, as a stop that does not wait would), whatever
  // it released is written down.
  EXPECT_TRUE(test_support::wait_until_asleep_or_gone(stopper_tid.load(), std::chrono::seconds(10)));
  // Both answers have to be taken while the callback is still held. Once go_on is set, the player
  // may be released at any moment and its early release could no longer be told from a proper one.
  const bool reached_player = test::journal().has("decoder released");
  const bool released_early = test::journal().has("player released");
  go_on = true;
  core_thread.join();
  stopper.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(reached_player);
  EXPECT_FALSE(released_early);
  EXPECT_THAT(test::journal().take(), ElementsAre("events released", "progress released", "decoder released",
                                                  ::testing::StartsWith("play 2 @"), "player released"));
}

// Distinct names on the second set separate its release lines from those of the running
// connection, whose handlers use the default names. The journal must show the second set alone,
// and the single recorded start shows that the refusal came before the core was called.
TEST_F(Connection, ASecondStartIsRefusedAndReleasesOnlyItsOwnHandlers) {
  auto running = start();
  ASSERT_TRUE(running.has_value());
  Handlers second;
  second.events->name = "second events";
  second.progress->name = "second progress";
  second.decoder->name = "second decoder";
  second.player->name = "second player";
  auto refused = start(sample_info(), std::move(second));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::ConnectionAlreadyExists);
  EXPECT_STREQ(refused.error().text(), "a connection is already active");
  EXPECT_THAT(test::journal().take(),
              ::testing::UnorderedElementsAre("second events released", "second progress released",
                                              "second decoder released", "second player released"));
  EXPECT_EQ(fake_core::state().starts.size(), 1u);
  EXPECT_TRUE(acquire_instance()->is_connection_active());
  fake_core::last_start().listener.onConnected();  // the running stream's handlers stay installed
  EXPECT_THAT(test::journal().take(), ElementsAre("connected"));
  std::move(*running).stop();
}

// The three texts are tried one at a time against an otherwise valid host. A refusal must report
// where the nul byte is, leave the core untouched with neither a start nor a stop, and release the
// handlers it was given.
TEST_F(Connection, ATextWithANulByteIsRefusedBeforeAnythingIsInstalled) {
  struct Case {
    const char* field;
    std::function<void(HostConnectInfo&)> edit;
    std::size_t position;
  } cases[] = {
      {"address", [](HostConnectInfo& i) { i.address = std::string("10.0.0.1\0x", 10); }, 8},
      {"gfe version", [](HostConnectInfo& i) { i.gfe_version = std::string("\0", 1); }, 0},
      {"session url", [](HostConnectInfo& i) { i.rtsp_session_url = std::string("rtsp://h\0", 9); }, 8},
  };
  for (const Case& c : cases) {
    HostConnectInfo info = sample_info();
    c.edit(info);
    auto refused = start(std::move(info));
    ASSERT_FALSE(refused.has_value()) << c.field;
    EXPECT_EQ(refused.error().kind, Kind::StringNulError) << c.field;
    EXPECT_EQ(refused.error().nul_position, c.position) << c.field;
    EXPECT_STREQ(refused.error().text(), "a string contained a nul byte which is not allowed in c strings");
    EXPECT_THAT(to_string(refused.error()),
                ::testing::StartsWith("StringNulError(" + std::to_string(c.position) + ", \""));
    EXPECT_TRUE(fake_core::state().starts.empty()) << c.field;
    EXPECT_EQ(fake_core::state().stop_calls, 0) << c.field;
    EXPECT_FALSE(acquire_instance()->is_connection_active()) << c.field;
    EXPECT_THAT(test::journal().take(), ::testing::UnorderedElementsAre("events released", "progress released",
                                                                        "decoder released", "player released"));
  }
  // Three refusals in a row must not leave the instance claimed, so an ordinary start still
  // succeeds.
  auto accepted = start();
  EXPECT_TRUE(accepted.has_value());
}

// The core reports a failing stage and returns -1. The handlers hear about the stage first and are
// released afterwards, in the same order as on a normal stop.
TEST_F(Connection, AFailedStartStopsTheCoreOnceAndLeavesTheSlotsEmpty) {
  fake_core::state().on_start = [](const fake_core::StartCall& call) {
    call.listener.onStageBegin(CORE_STAGE_RTSP_HANDSHAKE);
    call.listener.onStageError(CORE_STAGE_RTSP_HANDSHAKE, -1);
    return -1;
  };
  auto failed = start();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::ConnectionFailed);
  EXPECT_STREQ(failed.error().text(), "couldn't establish a connection");
  EXPECT_EQ(fake_core::state().stop_calls, 1);
  EXPECT_FALSE(acquire_instance()->is_connection_active());
  EXPECT_THAT(test::journal().take(), ElementsAre("stage_begin 4", "stage_error 4 -1", "events released",
                                                  "progress released", "decoder released", "player released"));
  EXPECT_EQ(logs.back(), "ERROR halvex HvStartConnection failed with -1");

  // The tables of the failed start are still callable, but nothing is behind them: no line is
  // written, and videoSetup answers 0.
  const fake_core::StartCall call = fake_core::last_start();
  call.listener.onConnected();
  EXPECT_EQ(call.video.videoSetup(CORE_VIDEO_FORMAT_H264, 1, 1, 1, nullptr, 0), 0);
  EXPECT_THAT(test::journal().take(), IsEmpty());

  // Without a script the fake core returns 0, so this start succeeds if the failed one gave the
  // instance back.
  fake_core::state().on_start = nullptr;
  auto next = start();
  EXPECT_TRUE(next.has_value());
}

// Takes the fake core's mutex for the read. It can be called from an on_start script because
// HvStartConnection runs scripts after letting go of that mutex, which is not recursive.
int interrupt_calls() {
  std::lock_guard lock(fake_core::state().mutex);
  return fake_core::state().interrupt_calls;
}

// A call-off reaches the core only while a start runs: from before the claim through the start's
// own check, later through interrupt_start. A called-off start fails and is stopped, even when the
// call-off came after its last stage.
TEST_F(Connection, ACalledOffStartFailsAndTheCallOffReachesTheCoreOnlyWhileItRuns) {
  acquire_instance()->interrupt_start();
  EXPECT_EQ(interrupt_calls(), 0);

  // The script calls off the start from inside the core call and then reports success. The 0 must
  // not win: the start has to fail and the core has to be stopped.
  fake_core::state().on_start = [](const fake_core::StartCall&) {
    acquire_instance()->interrupt_start();
    return 0;
  };
  auto late = start();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, Kind::ConnectionFailed);
  EXPECT_EQ(interrupt_calls(), 1);
  EXPECT_EQ(fake_core::state().stop_calls, 1);
  EXPECT_FALSE(acquire_instance()->is_connection_active());

  int called_off_before_the_core_ran = -1;
  fake_core::state().on_start = [&](const fake_core::StartCall&) {
    called_off_before_the_core_ran = interrupt_calls();
    return -1;
  };
  Handlers h;
  // Calls start_connection directly because start() has no parameter for the final argument, a
  // check that here says at once that the start is called off.
  auto early = start_connection(acquire_instance(), sample_info(), sample_settings(), std::move(h.events),
                                std::move(h.progress), std::move(h.decoder), std::move(h.player), [] { return true; });
  ASSERT_FALSE(early.has_value());
  // Counters are not reset within the test: one interruption came from the late case and this is
  // the second. It is read inside the script, so the interruption happened before the core's start
  // ran and not after it.
  EXPECT_EQ(called_off_before_the_core_ran, 2);
  EXPECT_EQ(fake_core::state().stop_calls, 2);

  fake_core::state().on_start = nullptr;
  auto running = start(sample_info(), Handlers{});
  ASSERT_TRUE(running.has_value());
  // The start is over, so this call must neither raise the count above 2 nor end the running
  // connection.
  acquire_instance()->interrupt_start();
  EXPECT_EQ(interrupt_calls(), 2);
  EXPECT_TRUE(acquire_instance()->is_connection_active());
  std::move(*running).stop();
}

// Covers both ways a connection ends. An explicit stop spends the handle, so its destructor must
// not stop the core again and the count stays at 1; a handle dropped without stop does it in its
// destructor, which brings the count to 2.
TEST_F(Connection, TheCoreIsStoppedExactlyOnce) {
  {
    auto connection = start();
    ASSERT_TRUE(connection.has_value());
    std::move(*connection).stop();
    EXPECT_EQ(fake_core::state().stop_calls, 1);
  }  // the spent handle is released here
  EXPECT_EQ(fake_core::state().stop_calls, 1);
  {
    auto connection = start();
    ASSERT_TRUE(connection.has_value());
  }  // released without stop
  EXPECT_EQ(fake_core::state().stop_calls, 2);
  EXPECT_FALSE(acquire_instance()->is_connection_active());
}

TEST_F(Connection, EveryReferenceSeesTheSameInstance) {
  auto first = acquire_instance();
  auto second = acquire_instance();
  EXPECT_EQ(first.get(), second.get());
  auto connection = start_connection(first, sample_info(), sample_settings(), std::make_unique<test::Listener>("e"),
                                     std::make_unique<test::Listener>("p"), std::make_unique<test::Decoder>(),
                                     std::make_unique<test::Player>());
  ASSERT_TRUE(connection.has_value());
  EXPECT_TRUE(second->is_connection_active());
}

TEST_F(Connection, RoundTripEstimate) {
  auto connection = start();
  ASSERT_TRUE(connection.has_value());
  // The fake core starts without an estimate and returns false, which the bindings turn into
  // ENetRequired.
  auto missing = connection->estimated_rtt();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::ENetRequired);
  EXPECT_STREQ(missing.error().text(), "this call requires a GFE version which uses ENet");

  fake_core::state().rtt = std::pair<uint32_t, uint32_t>{37, 4};
  auto rtt = connection->estimated_rtt();
  ASSERT_TRUE(rtt.has_value());
  EXPECT_EQ(rtt->first, std::chrono::milliseconds(37));
  EXPECT_EQ(rtt->second, std::chrono::milliseconds(4));

  // With the estimate gone, a handle that still asked the core would get ENetRequired. The
  // ConnectionFailed expected below therefore shows that the ended handle answers without
  // consulting it.
  fake_core::state().rtt.reset();
  StreamConnection moved = std::move(*connection);
  std::move(moved).stop();
  auto after = connection->estimated_rtt();  // a handle whose connection has ended
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, Kind::ConnectionFailed);
}

TEST_F(Connection, InputSendersPassTheirArgumentsAndMapTheCoreResult) {
  auto connection = start();
  ASSERT_TRUE(connection.has_value());
  const StreamConnection& c = *connection;
  // Pairs a call with the line the fake core writes for it: the core function's name and its
  // arguments in the core's order, printed in decimal. Key 0x41 becomes 65, and the controller
  // buttons 0x80001000 become -2147479552 because that core parameter is a signed 32-bit value.
  struct Sender {
    std::function<SendResult()> send;
    std::string recorded;
  };
  const Sender senders[] = {
      {[&] { return c.input_mouse_relative(-5, 7); }, "mouse_move -5 7"},
      {[&] { return c.input_mouse_absolute(100, 200, 1920, 1080); }, "mouse_position 100 200 1920 1080"},
      {[&] { return c.input_mouse_button(7, 3); }, "mouse_button 7 3"},
      {[&] { return c.input_key(0x41, 3, 0x02); }, "keyboard 65 3 2"},
      {[&] { return c.input_wheel(-2); }, "scroll -2"},
      {[&] { return c.input_wheel_fine(60); }, "high_res_scroll 60"},
      {[&] { return c.input_hwheel(1); }, "hscroll 1"},
      {[&] { return c.input_hwheel_fine(-30); }, "high_res_hscroll -30"},
      {[&] { return c.input_gamepad_state(2, 0x5, 0x80001000, 10, 250, -32768, 32767, 1, -1); },
       "controller_state 2 5 -2147479552 10 250 -32768 32767 1 -1"},
      {[&] { return c.input_gamepad_arrival(1, 0x3, 2, 0x000FFFFF, 0x0100); }, "controller_arrival 1 3 2 1048575 256"},
  };
  // Maps one core return value to the expected result. On success kind and code are not looked at;
  // code is compared for EventSendError alone, where it must carry the core's own number.
  struct Outcome {
    int core_result;
    bool ok;
    Kind kind;
    int32_t code;
  } outcomes[] = {{0, true, Kind::EventSendError, 0},
                  {CORE_ERR_UNSUPPORTED, false, Kind::NotSupportedOnHost, 0},
                  {-1, false, Kind::EventSendError, -1},
                  {CORE_ERR_INPUT_NOT_STARTED, false, Kind::EventSendError, -2}};
  // Ten senders under four outcomes give forty calls. Clearing the record before each one makes
  // ElementsAre prove that a call reaches the core exactly once, also when the core then reports
  // an error.
  for (const Outcome& o : outcomes) {
    fake_core::state().send_result = o.core_result;
    for (const Sender& s : senders) {
      fake_core::state().sends.clear();
      SendResult result = s.send();
      EXPECT_THAT(fake_core::state().sends, ElementsAre(s.recorded));
      ASSERT_EQ(result.has_value(), o.ok) << s.recorded << " " << o.core_result;
      if (o.ok) continue;
      EXPECT_EQ(result.error().kind, o.kind) << s.recorded;
      if (o.kind == Kind::EventSendError) {
        EXPECT_EQ(result.error().code, o.code);
        EXPECT_EQ(to_string(result.error()), "EventSendError(" + std::to_string(o.code) + ")");
      }
    }
  }
  std::move(*connection).stop();
}

TEST(StreamErrors, EachKindHasItsFixedNameAndText) {
  struct Case {
    Kind kind;
    const char* name;
    const char* text;
  } cases[] = {
      {Kind::InstanceAquire, "InstanceAquire", "couldn't aquire an instance"},
      {Kind::ConnectionAlreadyExists, "ConnectionAlreadyExists", "a connection is already active"},
      {Kind::NotSupportedOnHost, "NotSupportedOnHost", "the host doesn't support this feature"},
      {Kind::EventSendError, "EventSendError", "an error happened whilst sending an event"},
      {Kind::ENetRequired, "ENetRequired", "this call requires a GFE version which uses ENet"},
      {Kind::StringNulError, "StringNulError", "a string contained a nul byte which is not allowed in c strings"},
      {Kind::ConnectionFailed, "ConnectionFailed", "couldn't establish a connection"},
      {Kind::NotPaired, "NotPaired", "the client is not paired"},
  };
  for (const Case& c : cases) {
    StreamError e = StreamError::of(c.kind);
    EXPECT_STREQ(e.name(), c.name);
    EXPECT_STREQ(e.text(), c.text);
    // The position in the table doubles as the expected enumerator value, from InstanceAquire at 0
    // to NotPaired at 7. New rows must follow the order of the enumeration.
    EXPECT_EQ(static_cast<int>(c.kind), &c - cases);
  }
  EXPECT_STREQ(StreamError::event_send(-7).text(), "an error happened whilst sending an event");
  EXPECT_EQ(to_string(StreamError::string_nul(2, std::string("ab\0", 3))), "StringNulError(2, \"ab\\u0000\")");
}

TEST(CoreTexts, LaunchQueryAndStageNamesComeFromTheCore) {
  // In this style the death test's child process runs the test binary afresh, so the invalid texts
  // set inside the EXPECT_DEATH blocks never reach the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fake_core::reset();
  EXPECT_EQ(launch_query_parameters(), "&corever=1");
  fake_core::state().stage_name = "RTSP handshake";
  EXPECT_EQ(stage_name(CORE_STAGE_RTSP_HANDSHAKE), "RTSP handshake");
  // The byte 0xFF cannot occur in UTF-8, so turning the stage name into text must end the process
  // with this message.
  EXPECT_DEATH(
      {
        fake_core::state().stage_name = "bad \xFF";
        (void)stage_name(1);
      },
      "fatal: convert stage name into utf8");
  // 0xC3 opens a two-byte UTF-8 sequence, and the string ends before the second byte, so this
  // covers a truncated character where the case above has an impossible one.
  EXPECT_DEATH(
      {
        fake_core::state().launch_suffix = "&corever=\xC3";
        (void)launch_query_parameters();
      },
      "fatal: valid halvex query parameters");
  fake_core::reset();
}

}  // namespace
