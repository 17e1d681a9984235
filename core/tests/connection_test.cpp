/*
 * Tests the parts of a connection that work without running its stages: version parsing and
 * comparison, stage names, default callbacks, the one-time report of a connection's end, and the
 * conditions for reference frame invalidation. In the termination tests a report goes from
 * terminated() through a start function to on_terminated(), which records it in file-level atomics
 * that SetUp() resets. One report is delivered per start, and rearm() has to come before the next
 * one can be. The invalidation tests write to the global core_instance instead of a connection of
 * their own.
 */
#include "connection.h"
#include "core_instance.h"
#include "platform.h"
#include "test_support.h"
#include "test_support/wait_until.h"

#include <atomic>
#include <chrono>
#include <string>

namespace {

struct VersionCase {
  const char* text;
  CORE_HOST_VERSION expected;
};

// Four numbers are read in turn, and what is absent reads 0. In "x.5" the x gives 0 and is
// skipped, the dot then gives 0 and is skipped, and 5 lands in the third place: {0, 0, 5, 0}. A
// fifth part, as in the last row, is ignored.
TEST(HostVersion, ParsesQuadsShortAndOddTexts) {
  const VersionCase cases[] = {
      {"7.1.431.-1", {7, 1, 431, -1}},
      {"7.1", {7, 1, 0, 0}},
      {"7.1.431.0", {7, 1, 431, 0}},
      {" 3.2.1.9", {3, 2, 1, 9}},
      {"", {0, 0, 0, 0}},
      {"x.5", {0, 0, 5, 0}},  // a non-numeric part reads 0 and only its one character is skipped
      {"-2.+3.-0.-7", {-2, 3, 0, -7}},
      {"7.1.431.-1.99", {7, 1, 431, -1}},
  };
  for (const auto& c : cases) {
    // Starts from 99s so that a part the parser failed to write would show up instead of passing
    // as 0.
    CORE_HOST_VERSION v{99, 99, 99, 99};
    ASSERT_EQ(0, core_parse_host_version(c.text, &v)) << c.text;
    EXPECT_EQ(c.expected.major, v.major) << c.text;
    EXPECT_EQ(c.expected.minor, v.minor) << c.text;
    EXPECT_EQ(c.expected.patch, v.patch) << c.text;
    EXPECT_EQ(c.expected.build, v.build) << c.text;
  }
}

// A suite of its own because googletest does not allow TEST and TEST_F under one suite name, and
// HostVersion runs without the CoreTest fixture.
class NullText : public CoreTest {};

TEST_F(NullText, NullVersionTextIsRefusedWithLogLine) {
  CORE_HOST_VERSION v{};
  EXPECT_EQ(-1, core_parse_host_version(nullptr, &v));
  EXPECT_TRUE(CoreLog::contains("Invalid appversion string"));
}

TEST(HostVersion, GatesCompareMajorMinorPatch) {
  CORE_HOST_VERSION v7_1_431{7, 1, 431, 0};
  CORE_HOST_VERSION v7_2_0{7, 2, 0, 0};
  CORE_HOST_VERSION v7_0_500{7, 0, 500, 0};
  CORE_HOST_VERSION v8_0_0{8, 0, 0, -1};
  EXPECT_TRUE(core_version_at_least(&v7_1_431, 7, 1, 415));
  EXPECT_TRUE(core_version_at_least(&v7_1_431, 7, 1, 431));
  EXPECT_FALSE(core_version_at_least(&v7_1_431, 7, 1, 432));
  // Once major or minor differs, the patch number no longer counts: 7.2.0 passes even a gate of
  // 7.1.100000, and 7.0.500 fails even 7.1.0.
  for (int n : {0, 415, 431, 446, 100000}) {
    EXPECT_TRUE(core_version_at_least(&v7_2_0, 7, 1, n)) << n;
    EXPECT_FALSE(core_version_at_least(&v7_0_500, 7, 1, n)) << n;
    EXPECT_TRUE(core_version_at_least(&v8_0_0, 7, 1, n)) << n;
  }
}

// Stages run from 1 to 11. Zero, the value before any stage, has a name of its own, and numbers
// outside that range get "unknown" rather than a null pointer.
TEST(Stages, NamesInStartOrderAndUnknownOutside) {
  EXPECT_STREQ("none", core_stage_name(0));
  EXPECT_STREQ("platform initialization", core_stage_name(1));
  EXPECT_STREQ("RTSP handshake", core_stage_name(4));
  EXPECT_STREQ("input stream establishment", core_stage_name(11));
  EXPECT_STREQ("unknown", core_stage_name(12));
  EXPECT_STREQ("unknown", core_stage_name(-1));
  EXPECT_STREQ("&corever=1", core_launch_query_suffix());
}

TEST(Defaults, EmptyTablesBecomeTablesOfDefaults) {
  CORE_VIDEO_TABLE video{};
  CORE_AUDIO_TABLE audio{};
  CORE_LISTENER_TABLE listener{};
  // The tables start with null slots, so the calls below are themselves the check: one left
  // unfilled would be a call through a null pointer.
  core_fill_default_callbacks(&video, &audio, &listener);
  EXPECT_EQ(0, video.videoSetup(1, 1920, 1080, 60, nullptr, 0));
  EXPECT_EQ(0, video.submitDecodeUnit(nullptr));
  EXPECT_EQ(0, audio.audioInit(0x302CA, nullptr, nullptr, 0));
  EXPECT_EQ(0, video.videoCapabilityMask);
  EXPECT_EQ(0, audio.audioCapabilityMask);
  video.videoStart();
  audio.audioPlayPacket("x", 1);
  listener.onLogLine("%d", 1);
  listener.onTriggerEffect(0, 0, 0, 0, nullptr, nullptr);
}

// Returns 7 because the default setup returns 0, so the result tells which of the two was called.
int custom_setup(int, int, int, int, void*, int) {
  return 7;
}

TEST(Defaults, GivenTableKeepsItsSlotsAndGetsDefaultsInNullOnes) {
  CORE_VIDEO_TABLE given{};
  given.videoSetup = custom_setup;
  given.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  CORE_AUDIO_TABLE audio{};
  CORE_LISTENER_TABLE listenerGiven{};
  core_fill_default_callbacks(&given, &audio, &listenerGiven);
  EXPECT_EQ(7, given.videoSetup(0, 0, 0, 0, nullptr, 0));
  ASSERT_NE(nullptr, given.submitDecodeUnit);
  EXPECT_EQ(0, given.submitDecodeUnit(nullptr));
  // Filling in callbacks leaves the caller's capability bits alone.
  EXPECT_EQ(CAPABILITY_DIRECT_SUBMIT, given.videoCapabilityMask);
  EXPECT_NE(nullptr, listenerGiven.onRumble);
  EXPECT_NE(nullptr, listenerGiven.onTerminated);
}

// Atomic because the callback may run on a thread other than the one that checks the results.
std::atomic<int> terminated_calls{0};
std::atomic<int> terminated_code{0};
std::atomic<bool> terminated_on_other_thread{false};
// Plain, not atomic: SetUp() writes it before a test starts any thread, and afterwards it is only
// read.
pthread_t reporting_thread;

void on_terminated(int code) {
  terminated_code.store(code);
  terminated_on_other_thread.store(!pthread_equal(pthread_self(), reporting_thread));
  // Counted last, so that a test that has seen the count rise can rely on the code and the thread
  // flag being stored already.
  terminated_calls.fetch_add(1);
}

// Stands in for the delivery thread: runs each delivery at once, on the reporting thread, and
// counts them, so that "no second delivery" is a count rather than a wait.
std::atomic<int> deliveries_started{0};
int start_at_once(void (*run)(void*), void* context) {
  deliveries_started.fetch_add(1);
  run(context);
  return 0;
}

// The connection's end on state of the test's own: a stop flag and the caller's listener.
class Termination : public ::testing::Test {
 protected:
  void SetUp() override {
    terminated_calls.store(0);
    terminated_code.store(0);
    deliveries_started.store(0);
    listener_.onTerminated = on_terminated;
    reporting_thread = pthread_self();
  }
  // Tests change this after building the CORE_ASYNC_TERMINATION and expect it to notice, so the
  // flag has to outlive that object.
  std::atomic<bool> stopping_{false};
  CORE_LISTENER_TABLE listener_{};
};

TEST_F(Termination, OnlyTheFirstReportOfAStartIsDelivered) {
  CORE_ASYNC_TERMINATION end(stopping_, listener_, start_at_once);
  end.terminated(-102);
  end.terminated(-1);
  EXPECT_EQ(1, deliveries_started.load());
  EXPECT_EQ(1, terminated_calls.load());
  EXPECT_EQ(-102, terminated_code.load());

  end.rearm();  // the next start
  end.terminated(-3);
  // The counters run on across rearm(): one delivery from the first start plus one from the
  // second.
  EXPECT_EQ(2, terminated_calls.load());
  EXPECT_EQ(-3, terminated_code.load());
}

// Without a start function as third argument, delivery happens on a new thread, so the result has
// to be waited for, here up to ten seconds.
TEST_F(Termination, DeliveredOnAThreadOfItsOwn) {
  CORE_ASYNC_TERMINATION end(stopping_, listener_);
  end.terminated(-102);
  ASSERT_TRUE(test_support::wait_until([] { return terminated_calls.load() >= 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(-102, terminated_code.load());
  EXPECT_TRUE(terminated_on_other_thread.load());
}

// Two separate things hold a report back. While the stop flag is set, a report is dropped and does
// not count as reported; after silence(), reports stay dropped even though the flag is false
// again.
TEST_F(Termination, NothingIsDeliveredDuringOrAfterAStop) {
  CORE_ASYNC_TERMINATION end(stopping_, listener_, start_at_once);
  stopping_.store(true);
  end.terminated(-100);
  EXPECT_FALSE(end.reported());
  end.silence();  // what the stop does before it takes the streams down
  stopping_.store(false);
  end.terminated(-1);
  EXPECT_EQ(0, deliveries_started.load());
  EXPECT_EQ(0, terminated_calls.load());
}

TEST_F(Termination, ConcurrentReportsReachListenerOnce) {
  CORE_ASYNC_TERMINATION end(stopping_, listener_, start_at_once);
  struct Ctx {
    CORE_ASYNC_TERMINATION* end;
    int code;
  };
  Ctx contexts[4] = {{&end, 1}, {&end, 2}, {&end, 3}, {&end, 4}};
  CORE_THREAD threads[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, core_thread_create(
                     "Reporter",
                     [](void* c) {
                       auto* ctx = static_cast<Ctx*>(c);
                       ctx->end->terminated(ctx->code);
                     },
                     &contexts[i], &threads[i]));
  }
  // Deliveries run on the reporting threads here, so after the joins the counts are final. The
  // joins also keep end and contexts alive for as long as the threads use them.
  for (auto& t : threads) core_thread_join(&t);
  EXPECT_EQ(1, deliveries_started.load());
  EXPECT_EQ(1, terminated_calls.load());
  int code = terminated_code.load();
  // Any of the four threads may be first, so the code can only be checked for being one of theirs.
  EXPECT_TRUE(code >= 1 && code <= 4);
}

class Rfi : public CoreTest {};

// The first answer depends only on the capability bit that matches the negotiated codec, so it is
// true in the third row although the host offers nothing. The second needs that bit and the host's
// offer together.
TEST_F(Rfi, NeedsCodecCapabilityAndHostOffer) {
  struct Case {
    int format, caps;
    bool hostOffers, supports, enabled;
  } cases[] = {
      {CORE_VIDEO_FORMAT_H264, CAPABILITY_RFI_H264, true, true, true},
      {CORE_VIDEO_FORMAT_H264, CAPABILITY_RFI_HEVC, true, false, false},
      {CORE_VIDEO_FORMAT_H265_MAIN10, CAPABILITY_RFI_HEVC, false, true, false},
      {CORE_VIDEO_FORMAT_AV1_MAIN8, CAPABILITY_RFI_AV1, true, true, true},
      {CORE_VIDEO_FORMAT_AV1_MAIN8, CAPABILITY_RFI_H264 | CAPABILITY_RFI_HEVC, true, false, false},
  };
  for (const auto& c : cases) {
    core_instance.connection.rtsp.negotiatedVideoFormat = c.format;
    core_instance.connection.video.videoCapabilityMask = c.caps;
    core_instance.connection.rtsp.hostSupportsRfi = c.hostOffers;
    EXPECT_EQ(c.supports, core_host_supports_rfi(core_instance.connection)) << c.format;
    EXPECT_EQ(c.enabled, core_rfi_enabled(core_instance.connection)) << c.format;
  }
}

}  // namespace
