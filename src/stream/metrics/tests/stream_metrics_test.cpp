/*
 * Checks the stream metrics against figures worked out by hand, on a manual clock so that every
 * duration is exact. The fixtures drive a record the way a stream does: reset, submit, decode,
 * present, then read a snapshot. Submission takes its instant from the clock, so the clock is
 * moved first, while decode and present instants are passed in and may lie ahead of it. Expected
 * values follow the nearest-rank rule, under which the p50 of two samples is the smaller one.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "stream/metrics/metrics_snapshot.h"
#include "stream/metrics/snapshot_json_text.h"
#include "stream/metrics/stage_stats.h"
#include "stream/metrics/stream_metrics.h"

namespace orvane::stream {
namespace {

using std::chrono::milliseconds;

// Covers the empty list, a single value, unsorted input and sizes where the rank is a whole number
// or has to be rounded up.
TEST(StageStats, NearestRankPercentiles) {
  struct Case {
    std::vector<double> values;
    StageStats expected;
  };
  std::vector<double> one_to_twenty, one_to_hundred;
  for (int i = 20; i >= 1; --i) one_to_twenty.push_back(i);  // given in descending order
  for (int i = 1; i <= 100; ++i) one_to_hundred.push_back(i);
  // The expected figures stand in the order n, mean, p50, p95, p99, max. For four values the p50
  // rank is exactly 2, and the p95 rank of 3.8 rounds up to 4.
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4}, {4, 2.5, 2, 4, 4, 4}},
      {{7.25}, {1, 7.25, 7.25, 7.25, 7.25, 7.25}},
      {{5, 1, 3}, {3, 3, 3, 5, 5, 5}},
      {one_to_twenty, {20, 10.5, 10, 19, 20, 20}},  // 95% of 20 is rank 19 exactly
      {one_to_hundred, {100, 50.5, 50, 95, 99, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_stats(c.values), c.expected) << c.values.size() << " values";
}

// A metrics record on a clock that moves only when told, already reset for a stream.
class StreamMetricsTest : public ::testing::Test {
 protected:
  base::ManualClock clock;
  // The record keeps a reference to the clock, so the clock must be declared before it and outlive
  // it.
  StreamMetrics metrics{clock};
  MetricsInstant t0 = metrics_now(clock);

  PipelineInfo pipeline() { return PipelineInfo{"video/x-h265", "ffmpeg (hevc)", "SDL", 1920, 1080, 60, {}, {}}; }
  MetricsInstant at(int64_t ms) { return t0 + milliseconds(ms); }
  // Moves forward only: the difference is cast to unsigned, so an earlier target would become a
  // huge step.
  void move_to(int64_t ms) { clock.advance_us(static_cast<uint64_t>((at(ms) - metrics_now(clock)).count())); }
  // Leaves every duration at zero and the host latency absent, for tests that care only about
  // matching and counting.
  void submit(int64_t timestamp, uint32_t index) {
    SubmitSample s;
    s.timestamp = timestamp;
    s.frame_index = index;
    metrics.record_submitted(s);
  }
};

TEST_F(StreamMetricsTest, BeforeAnyStreamEverythingIsZeroWithTheKeysInOrder) {
  // The count prints as 0 and the figures as 0.0 because one is an integer and the others are
  // doubles.
  std::string stats = R"({"n":0,"mean":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0})";
  std::string stages;
  for (const char* name : {"host", "receive", "queue", "submit", "decode", "client_total", "decode_interval"}) {
    stages += std::string(stages.empty() ? "" : ",") + "\"" + name + "\":" + stats;
  }
  const std::string expected =
      R"({"duration_s":0.0,"recent":{"fps":0.0,"latency_ms":0.0,"network_ms":0.0,"present_ms":0.0,"decode_ms":0.0},)"
      R"("pipeline":null,"first_frame_ms":null,"frames":{"submitted":0,"decoded":0,"dropped_awaiting_idr":0,)"
      R"("dropped_in_decoder":0,"missing":0,"idr_requests":0,"decoded_per_second":0.0},"stages_ms":{)" +
      stages + "}}";
  // Time passes without a reset, so there is no start instant and the duration has to stay at
  // zero.
  clock.advance_ms(5000);
  EXPECT_EQ(to_json_text(metrics.snapshot()), expected);
}

TEST_F(StreamMetricsTest, NumbersThatAreNotFiniteAreWrittenAsNull) {
  MetricsSnapshot s;
  s.duration_s = std::numeric_limits<double>::quiet_NaN();
  s.recent.fps = std::numeric_limits<double>::infinity();
  s.first_frame_ms = -std::numeric_limits<double>::infinity();
  const auto json = to_json(s);
  EXPECT_TRUE(json["duration_s"].is_null());
  EXPECT_TRUE(json["recent"]["fps"].is_null());
  EXPECT_TRUE(json["first_frame_ms"].is_null());
  // An ordinary zero must stay a number and not turn into null with the others.
  EXPECT_EQ(json["recent"]["latency_ms"], 0.0);
}

TEST_F(StreamMetricsTest, GapsInFrameIndexesCountAsMissing) {
  struct Case {
    std::vector<uint32_t> indexes;
    uint64_t missing;
  };
  // In 1, 3, 2, 6 the step back to 2 becomes the new reference, so the jump to 6 misses 3 more
  // after the first 1. The last case spans the whole 32-bit range and would fail with a 32-bit sum
  // of misses only if it wrapped, which it just avoids.
  const Case cases[] = {
      {{10, 14}, 3}, {{14, 12}, 0}, {{10, 11, 12}, 0}, {{5}, 0}, {{1, 3, 2, 6}, 1 + 3}, {{0, 4294967295u}, 4294967294u},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh reference index, or the previous case's last index would add to its
    // gaps.
    metrics.reset_for_stream(pipeline());
    for (size_t i = 0; i < c.indexes.size(); ++i) submit(static_cast<int64_t>(i), c.indexes[i]);
    const auto frames = metrics.snapshot().frames;
    EXPECT_EQ(frames.missing, c.missing) << c.indexes.front() << " .. " << c.indexes.back();
    EXPECT_EQ(frames.submitted, c.indexes.size());
  }
}

TEST_F(StreamMetricsTest, AFullPendingRingDropsItsOldestEntry) {
  metrics.reset_for_stream(pipeline());
  // One unit more than the 64 that the pending ring holds, so exactly the first one is pushed out.
  for (uint32_t i = 0; i < 65; ++i) submit(i, i);
  EXPECT_EQ(metrics.snapshot().frames.dropped_in_decoder, 1u);
  metrics.record_decoded(0, at(1));  // the dropped unit's picture is no longer awaited
  EXPECT_EQ(metrics.decoded_count(), 0u);
  // Unit 1 is now the oldest pending one. Its match retires nothing in front of it, and the drop
  // count stays at 1.
  metrics.record_decoded(1, at(1));
  EXPECT_EQ(metrics.decoded_count(), 1u);
  EXPECT_EQ(metrics.snapshot().frames.dropped_in_decoder, 1u);
}

TEST_F(StreamMetricsTest, ADecodedPictureRetiresTheOlderPendingUnits) {
  metrics.reset_for_stream(pipeline());
  for (uint32_t i = 1; i <= 4; ++i) submit(i * 100, i);
  // Units 100 and 200 wait in front of 300, so this match counts both as dropped and leaves only
  // 400 pending.
  metrics.record_decoded(300, at(5));
  auto frames = metrics.snapshot().frames;
  EXPECT_EQ(frames.decoded, 1u);
  EXPECT_EQ(frames.dropped_in_decoder, 2u);
  metrics.record_decoded(100, at(6));  // already retired
  // Nothing is left in front of 400, so the drop count must not rise again.
  metrics.record_decoded(400, at(7));
  frames = metrics.snapshot().frames;
  EXPECT_EQ(frames.decoded, 2u);
  EXPECT_EQ(frames.dropped_in_decoder, 2u);
}

TEST_F(StreamMetricsTest, APictureNobodyAwaitsChangesNothing) {
  metrics.reset_for_stream(pipeline());
  submit(100, 1);
  // An unknown time stamp must not retire the waiting unit, count a picture or set the first-frame
  // time.
  metrics.record_decoded(999, at(5));
  const auto s = metrics.snapshot();
  EXPECT_EQ(s.frames.decoded, 0u);
  EXPECT_EQ(s.frames.dropped_in_decoder, 0u);
  EXPECT_FALSE(s.first_frame_ms.has_value());
  EXPECT_EQ(s.stages_ms.decode.n, 0u);
  metrics.record_decoded(100, at(5));  // the unit is still pending
  EXPECT_EQ(metrics.decoded_count(), 1u);
}

// Three pictures through every stage, with hand-computed figures:
//   unit  submitted  decoded  host  assembly  last packet  queue  submit  decode  client total
//   100       10        15      4       2          1          3      1       5        11
//   200       26        31      -       4          3          1      2       5        12
//   300       42        51      6       2          2          1      1       9        13
// presented: 100 at 20 (5 ms), 300 at 55 (4 ms, and 200 is passed over); round trip 10 ms.
class ThreePictures : public StreamMetricsTest {
 protected:
  void SetUp() override {
    metrics.reset_for_stream(pipeline());
    run(100, 1, 10, 15, 4, 2, 1, 3, 1);
    // The -1 stands for a host that gave no latency.
    run(200, 2, 26, 31, -1, 4, 3, 1, 2);
    run(300, 3, 42, 51, 6, 2, 2, 1, 1);
    metrics.record_presented(100, at(20));
    // Matching 300 also removes 200 from the queue, which makes the late call for 200 below a
    // no-op.
    metrics.record_presented(300, at(55));
    metrics.record_presented(200, at(56));  // passed over already
    metrics.set_round_trip(milliseconds(10));
    metrics.record_awaiting_idr_drop();
    metrics.record_awaiting_idr_drop();
    metrics.record_idr_request();
    // Puts the clock at 60 ms, the end point of the durations and rates that the tests below
    // expect.
    move_to(60);
  }
  void run(int64_t ts, uint32_t index, int64_t submitted, int64_t decoded, int host, int assembly, int last_packet,
           int queue, int submit_ms) {
    // The clock must reach the submission time before the record is made, because the record
    // stamps the unit with the current instant.
    move_to(submitted);
    SubmitSample s;
    s.submit = milliseconds(submit_ms);
    if (host >= 0) s.host_latency = milliseconds(host);
    s.assembly = milliseconds(assembly);
    s.last_packet = milliseconds(last_packet);
    s.queue = milliseconds(queue);
    s.timestamp = ts;
    s.frame_index = index;
    metrics.record_submitted(s);
    // The clock still stands at the submission time; the decode instant is passed in, so decode is
    // their difference, such as 51 - 42 = 9 ms.
    metrics.record_decoded(ts, at(decoded));
  }
};

TEST_F(ThreePictures, RecentGaugeAndCounters) {
  const auto s = metrics.snapshot();
  EXPECT_DOUBLE_EQ(s.duration_s, 0.06);
  EXPECT_NEAR(s.recent.fps, 2 / 0.036, 1e-9);  // intervals of 16 and 20 ms
  EXPECT_DOUBLE_EQ(s.recent.decode_ms, 5);
  // The present times are 5 and 4 ms; rank 1 of the sorted pair is 4.
  EXPECT_DOUBLE_EQ(s.recent.present_ms, 4);
  EXPECT_DOUBLE_EQ(s.recent.network_ms, 5);
  EXPECT_DOUBLE_EQ(s.recent.latency_ms, 15 + 5 + 4);  // median of 15, 12, 19 plus network and present
  ASSERT_TRUE(s.first_frame_ms.has_value());
  EXPECT_DOUBLE_EQ(*s.first_frame_ms, 15);
  EXPECT_EQ(s.frames.submitted, 3u);
  EXPECT_EQ(s.frames.decoded, 3u);
  EXPECT_EQ(s.frames.dropped_awaiting_idr, 2u);
  EXPECT_EQ(s.frames.idr_requests, 1u);
  EXPECT_EQ(s.frames.missing, 0u);
  // Three pictures in 0.06 s.
  EXPECT_DOUBLE_EQ(s.frames.decoded_per_second, 50);
}

TEST_F(ThreePictures, StageFigures) {
  const auto st = metrics.snapshot().stages_ms;
  // The samples are 4 and 6: p50 takes rank 1, and the higher percentiles round up to rank 2.
  EXPECT_EQ(st.host, (StageStats{2, 5, 4, 6, 6, 6}));  // only the units with a host latency
  EXPECT_EQ(st.receive.n, 3u);
  // The snapshot's receive stage uses the assembly times 2, 4 and 2, not the last-packet times.
  EXPECT_DOUBLE_EQ(st.receive.mean, 8.0 / 3);
  EXPECT_EQ(st.queue, (StageStats{3, 5.0 / 3, 1, 3, 3, 3}));
  EXPECT_EQ(st.decode, (StageStats{3, 19.0 / 3, 5, 9, 9, 9}));
  EXPECT_EQ(st.client_total, (StageStats{3, 12, 12, 13, 13, 13}));
  // The pictures came out at 15, 31 and 51 ms, which makes intervals of 16 and 20.
  EXPECT_EQ(st.decode_interval, (StageStats{2, 18, 16, 20, 20, 20}));
}

// Only presented pictures count: 100 and 300, never 200. Decode runs from the decoder's call (the
// submit included) to the picture in the slot, present from there to the present.
//   unit  receive  queue  decode  present  total
//   100      1       3      6        5       15
//   300      2       1     10        4       17
TEST_F(ThreePictures, TheClientsStagesOfEachPresentedPicture) {
  const ClientLatency l = metrics.client_latency();
  EXPECT_EQ(l.receive, (StageStats{2, 1.5, 1, 2, 2, 2}));
  EXPECT_EQ(l.queue, (StageStats{2, 2, 1, 3, 3, 3}));
  EXPECT_EQ(l.decode, (StageStats{2, 8, 6, 10, 10, 10}));
  EXPECT_EQ(l.present, (StageStats{2, 4.5, 4, 5, 5, 5}));
  // The totals are taken per picture, so p50 is 15, although the stage medians 1, 1, 6 and 4 add
  // up to only 12.
  EXPECT_EQ(l.total, (StageStats{2, 16, 15, 17, 17, 17}));
  EXPECT_EQ(client_latency_line(l),
            "receive p50 1.0 p99 2.0 | queue p50 1.0 p99 3.0 | decode p50 6.0 p99 10.0 | present p50 4.0 p99 5.0 | "
            "toplam p50 15.0 p99 17.0 ms (n 2)");
}

TEST_F(ThreePictures, SummaryLine) {
  // The duration of 0.06 s rounds to 0.1 in the text, while the rate beside it comes from the
  // unrounded value. The gauge's 24.0 is 15 + 5 + 4.
  EXPECT_EQ(summary_line(metrics.snapshot()),
            "0.1 sn, 3 kare (50.0/sn) | host 4.0 | receive 2.0 | queue 1.0 | submit 1.00 | decode 5.0 | istemci "
            "toplam p50 12.0 p95 13.0 ms | anlık gösterge 24.0 ms (decode 5.0, sunum 4.0, ağ 5.0) | atlanan 2 (idr "
            "bekleme), eksik 0, decoder'da düşen 0");
}

TEST_F(ThreePictures, AStopFreezesTheDurationAndAResetClearsEverything) {
  metrics.mark_stopped();
  // Ten more seconds would change both the duration and the rate if the stop had not fixed the
  // end.
  clock.advance_ms(10'000);
  EXPECT_DOUBLE_EQ(metrics.snapshot().duration_s, 0.06);
  EXPECT_DOUBLE_EQ(metrics.snapshot().frames.decoded_per_second, 50);

  metrics.set_connection_poor(true);
  metrics.reset_for_stream(pipeline());
  clock.advance_ms(2000);
  const auto s = metrics.snapshot();
  // The duration counts from the reset and is no longer frozen, so the earlier stop has been
  // cleared too.
  EXPECT_DOUBLE_EQ(s.duration_s, 2);
  EXPECT_EQ(s.frames.decoded, 0u);
  EXPECT_EQ(s.frames.dropped_awaiting_idr, 0u);
  EXPECT_EQ(s.stages_ms.client_total.n, 0u);
  EXPECT_EQ(s.stages_ms.decode_interval.n, 0u);
  EXPECT_EQ(metrics.client_latency().total.n, 0u);
  EXPECT_EQ(s.recent.present_ms, 0);
  EXPECT_EQ(s.recent.network_ms, 0);
  EXPECT_FALSE(s.first_frame_ms.has_value());
  // Picture 300 was decoded before the reset; without the cleared queue a repeated time stamp
  // could be matched across streams.
  metrics.record_presented(300, metrics_now(clock));  // the old stream's pictures are gone
  EXPECT_EQ(metrics.snapshot().recent.present_ms, 0);
}

TEST_F(StreamMetricsTest, StalledOnlyAfterAPictureWhileTheConnectionIsPoor) {
  struct Case {
    std::string name;
    bool decode_one;
    bool poor;
    int64_t now_ms;  // the picture is decoded at 1000
    bool stalled;
  };
  // The picture is decoded at 1000 and the limit is 5 s, so 6000 is the first stalled instant and
  // 5999 is just short of it. An instant before the picture counts as an age of zero.
  const Case cases[] = {
      {"no picture yet, poor", false, true, 100'000, false},
      {"picture, not poor, very old", true, false, 100'000, false},
      {"picture, poor, younger than the limit", true, true, 5999, false},
      {"picture, poor, exactly the limit", true, true, 6000, true},
      {"picture, poor, older than the limit", true, true, 9000, true},
      {"picture, poor, now before the picture", true, true, 500, false},
  };
  for (const auto& c : cases) {
    metrics.reset_for_stream(pipeline());
    submit(1, 1);
    if (c.decode_one) metrics.record_decoded(1, at(1000));
    // Set after the reset, which clears the flag.
    metrics.set_connection_poor(c.poor);
    EXPECT_EQ(metrics.stalled_for(at(c.now_ms), std::chrono::seconds(5)), c.stalled) << c.name;
  }
  // The last case left the connection poor, and no new report follows, so only the reset can make
  // this old picture not stalled.
  metrics.reset_for_stream(pipeline());  // a new stream starts as not poor
  submit(1, 1);
  metrics.record_decoded(1, at(1000));
  EXPECT_FALSE(metrics.stalled_for(at(100'000), std::chrono::seconds(5)));
}

TEST_F(StreamMetricsTest, TheFirstPictureDescribesThePipeline) {
  metrics.set_decoder_output_caps("NV12 1920x1080", true);  // no pipeline yet: ignored
  EXPECT_FALSE(metrics.snapshot().pipeline.has_value());

  metrics.reset_for_stream(pipeline());
  // Both fields that wait for the first picture appear as null, with their keys in place.
  EXPECT_EQ(to_json(metrics.snapshot())["pipeline"].dump(),
            R"j({"codec":"video/x-h265","decoder":"ffmpeg (hevc)","sink":"SDL","width":1920,"height":1080,)j"
            R"j("redraw_rate":60,"decoder_output_caps":null,"gpu_memory":null})j");
  metrics.set_decoder_output_caps("yuv420p 1920x1080", false);
  const auto p = metrics.snapshot().pipeline;
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->decoder_output_caps, "yuv420p 1920x1080");
  // False differs from absent here: the picture is known to be outside GPU memory.
  EXPECT_EQ(p->gpu_memory, false);
}

TEST_F(StreamMetricsTest, OnlyTheNewestPicturesFormTheRecentGauge) {
  metrics.reset_for_stream(pipeline());
  // 200 pictures: the first 80 decoded 50 ms apart, then 120 decoded 10 ms apart.
  int64_t now = 0;
  // The step added in round i is also the interval before picture i. Rounds 1 to 79 give 79
  // intervals of 50 ms and rounds 80 to 199 give 120 of 10 ms, which exactly fills the recent
  // window.
  for (uint32_t i = 0; i < 200; ++i) {
    move_to(now);
    submit(i, i);
    now += i < 80 ? 50 : 10;
    metrics.record_decoded(i, at(now));
  }
  const auto s = metrics.snapshot();
  // The newest 120 intervals are all 10 ms; the 50 ms ones lie outside the window.
  EXPECT_NEAR(s.recent.fps, 100, 1e-9);
  // The full statistics still cover all 199 intervals, including the slow ones outside the recent
  // window.
  EXPECT_EQ(s.stages_ms.decode_interval.n, 199u);
  EXPECT_DOUBLE_EQ(s.stages_ms.decode_interval.max, 50);
}

TEST_F(StreamMetricsTest, PresentedPicturesAreMatchedByTimestampWithinABoundedRing) {
  metrics.reset_for_stream(pipeline());
  // After 20 decoded pictures the 16 newest, 4 to 19, are still waiting to be presented.
  for (uint32_t i = 0; i < 20; ++i) {
    move_to(i);
    submit(i, i);
    metrics.record_decoded(i, at(i));
  }
  metrics.record_presented(2, at(100));  // pushed out of the 16 awaiting presentation
  EXPECT_EQ(metrics.snapshot().recent.present_ms, 0);
  // Picture 4 is the oldest one still held. It was decoded at 4 ms and shown at 100 ms, which
  // gives 96.
  metrics.record_presented(4, at(100));
  EXPECT_DOUBLE_EQ(metrics.snapshot().recent.present_ms, 96);
}

}  // namespace
}  // namespace orvane::stream
