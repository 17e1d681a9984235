/*
 * Follows each picture by its time stamp through bounded queues and turns the times into
 * statistics. A submitted unit waits in the pending queue until its picture is decoded; that adds
 * a stage sample and moves the picture to a second queue, where it waits to be presented. A match
 * in either queue also retires the older entries in front of it, so both rely on pictures coming
 * out in the order they went in. Snapshots read the collected samples without consuming them, and
 * a reset must come first for durations and pipeline details to exist.
 */
#include "stream/metrics/stream_metrics.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "stream/metrics/stage_stats.h"

namespace orvane::stream {
namespace {

// Clamps at zero when the instants arrive out of order, so no negative duration enters the
// statistics. The result is in nanoseconds although instants count microseconds.
MetricsDuration since(MetricsInstant later, MetricsInstant earlier) {
  return later > earlier ? MetricsDuration(later - earlier) : MetricsDuration(0);
}

double to_ms(MetricsDuration d) {
  return static_cast<double>(d.count()) / 1e6;
}
double to_seconds(MetricsDuration d) {
  return static_cast<double>(d.count()) / 1e9;
}

template <class T>
void push_bounded(std::deque<T>& ring, T value, size_t capacity) {
  // Making room before the push keeps the size at or below the capacity; the oldest sample is the
  // one lost.
  if (ring.size() >= capacity) ring.pop_front();
  ring.push_back(std::move(value));
}

// The newest `count` entries of the ring (all when it holds fewer).
template <class T>
auto newest(const std::deque<T>& ring, size_t count) {
  // Taking the smaller of the two counts keeps the start iterator inside a ring that is not yet
  // full.
  return std::pair(ring.end() - static_cast<std::ptrdiff_t>(std::min(count, ring.size())), ring.end());
}

// The host's latency is left out; the recent gauge adds it separately.
MetricsDuration client_total(const auto& sample) {
  return sample.receive + sample.queue + sample.submit + sample.decode;
}

}  // namespace

StreamMetrics::StreamMetrics(const base::Clock& clock) : clock_(clock) {}

void StreamMetrics::reset_for_stream(PipelineInfo pipeline) {
  const auto now = metrics_now(clock_);
  std::lock_guard lock(mutex_);
  pending_.clear();
  stages_.clear();
  intervals_.clear();
  awaiting_present_.clear();
  presents_.clear();
  client_stages_.clear();
  pipeline_ = std::move(pipeline);
  // Without this, the first unit of the new stream would be compared with the old stream's last
  // index and could count a false gap.
  last_frame_index_.reset();
  round_trip_.reset();
  start_ = now;
  stopped_at_.reset();
  first_frame_.reset();
  last_decoded_.reset();
  counters_ = FrameCounters{};
  // The new stream has to receive its own poor report before it can count as stalled.
  connection_poor_ = false;
}

void StreamMetrics::record_submitted(const SubmitSample& sample) {
  const auto now = metrics_now(clock_);
  std::lock_guard lock(mutex_);
  ++counters_.submitted;
  if (last_frame_index_) {
    // Widening before the addition keeps the largest 32-bit index from wrapping to 0. After index
    // 10 the expected one is 11, so receiving 14 adds 3 missing frames. A repeated or lower index
    // adds nothing but still becomes the new reference.
    const uint64_t expected = uint64_t{*last_frame_index_} + 1;
    if (sample.frame_index > expected) counters_.missing += sample.frame_index - expected;
  }
  last_frame_index_ = sample.frame_index;
  // A unit that has waited through 64 later ones is given up as dropped. If its picture still
  // arrives, it finds no match and is ignored.
  if (pending_.size() >= kPendingDecodeCapacity) {
    pending_.pop_front();
    ++counters_.dropped_in_decoder;
  }
  // The assembly time becomes the receive stage of the snapshot, while the last-packet time is
  // carried along for the client latency figures.
  pending_.push_back(PendingDecode{sample.host_latency, sample.assembly, sample.queue, sample.timestamp, now,
                                   sample.submit, sample.last_packet});
}

void StreamMetrics::record_decoded(int64_t timestamp, MetricsInstant at) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(pending_.begin(), pending_.end(), [&](const PendingDecode& p) { return p.timestamp == timestamp; });
  if (found == pending_.end()) return;
  // Copied because the erase below invalidates the iterator.
  const PendingDecode entry = *found;
  // Units in front of the match were submitted earlier and gave no picture, so they count as
  // dropped: a match at position 2 adds 2.
  counters_.dropped_in_decoder += static_cast<uint64_t>(found - pending_.begin());
  pending_.erase(pending_.begin(), found + 1);

  ++counters_.decoded;
  if (!first_frame_ && start_) first_frame_ = since(at, *start_);
  // The first picture has no predecessor, so a stream has one interval fewer than decoded pictures
  // until the ring is full.
  if (last_decoded_) push_bounded(intervals_, since(at, *last_decoded_), kStageCapacity);
  last_decoded_ = at;
  // The submission instant is taken after the hand-over, so the submit time is added back to make
  // decode start at the decoder's call. With 1 ms of submit and 9 ms of waiting, decode is 10 ms
  // here but 9 ms in the stage sample below.
  const ClientStages stages{entry.last_packet, entry.queue, entry.submit + since(at, entry.submitted_at)};
  push_bounded(awaiting_present_, AwaitingPresent{timestamp, at, stages}, kAwaitingPresentCapacity);
  push_bounded(stages_,
               StageSample{entry.host_latency, entry.receive, entry.queue, entry.submit, since(at, entry.submitted_at)},
               kStageCapacity);
}

void StreamMetrics::record_presented(int64_t timestamp, MetricsInstant at) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(awaiting_present_.begin(), awaiting_present_.end(),
                                  [&](const AwaitingPresent& a) { return a.timestamp == timestamp; });
  if (found == awaiting_present_.end()) return;
  const auto decoded_at = found->decoded_at;
  ClientStages stages = found->stages;
  // Older pictures still waiting were passed over by the presenter. They go without leaving a
  // present time or a client sample.
  awaiting_present_.erase(awaiting_present_.begin(), found + 1);
  stages.present = since(at, decoded_at);
  push_bounded(presents_, stages.present, kPresentCapacity);
  push_bounded(client_stages_, stages, kStageCapacity);
}

void StreamMetrics::set_decoder_output_caps(std::string caps, bool gpu_memory) {
  std::lock_guard lock(mutex_);
  if (!pipeline_) return;
  pipeline_->decoder_output_caps = std::move(caps);
  pipeline_->gpu_memory = gpu_memory;
}

void StreamMetrics::record_awaiting_idr_drop() {
  std::lock_guard lock(mutex_);
  ++counters_.dropped_awaiting_idr;
}

void StreamMetrics::record_idr_request() {
  std::lock_guard lock(mutex_);
  ++counters_.idr_requests;
}

void StreamMetrics::mark_stopped() {
  const auto now = metrics_now(clock_);
  std::lock_guard lock(mutex_);
  stopped_at_ = now;
}

void StreamMetrics::set_connection_poor(bool poor) {
  std::lock_guard lock(mutex_);
  connection_poor_ = poor;
}

void StreamMetrics::set_round_trip(std::optional<MetricsDuration> round_trip) {
  std::lock_guard lock(mutex_);
  round_trip_ = round_trip;
}

uint64_t StreamMetrics::decoded_count() const {
  std::lock_guard lock(mutex_);
  return counters_.decoded;
}

bool StreamMetrics::stalled_for(MetricsInstant now, MetricsDuration limit) const {
  std::lock_guard lock(mutex_);
  // An instant before the last picture gives an age of zero, so it is not a stall for a positive
  // limit.
  return counters_.decoded > 0 && connection_poor_ && last_decoded_ && since(now, *last_decoded_) >= limit;
}

MetricsSnapshot StreamMetrics::snapshot() const {
  const auto now = metrics_now(clock_);
  std::lock_guard lock(mutex_);
  MetricsSnapshot out;
  // After a stop the end is fixed, so later snapshots keep the same duration and the same decoded
  // rate.
  if (start_) out.duration_s = to_seconds(since(stopped_at_.value_or(now), *start_));

  {
    const auto [first, last] = newest(intervals_, kRecentWindow);
    if (first != last) {
      double sum = 0;
      for (auto it = first; it != last; ++it) sum += to_seconds(*it);
      // The rate is the number of intervals over their sum: 16 ms and 20 ms give 2 / 0.036, about
      // 55.6. The lower bound avoids a division by zero when all pictures share one instant.
      out.recent.fps = static_cast<double>(last - first) / std::max(sum, 0.000001);
    }
  }
  std::vector<double> recent_decode;
  std::vector<double> recent_latency;
  {
    const auto [first, last] = newest(stages_, kRecentWindow);
    for (auto it = first; it != last; ++it) {
      recent_decode.push_back(to_ms(it->decode));
      // A missing host latency counts as zero here, whereas the host statistics further down leave
      // such samples out.
      recent_latency.push_back(to_ms(it->host_latency.value_or(MetricsDuration(0)) + client_total(*it)));
    }
  }
  out.recent.decode_ms = stage_stats(std::move(recent_decode)).p50;
  std::vector<double> presents;
  for (const auto& d : presents_) presents.push_back(to_ms(d));
  out.recent.present_ms = stage_stats(std::move(presents)).p50;
  // Half the round trip stands for the one-way network time; it is 0 until a round trip is known.
  out.recent.network_ms = round_trip_ ? to_ms(*round_trip_) / 2 : 0;
  // This adds the median per-picture latency to the median present time, so it is an estimate and
  // not the measured latency of one picture.
  out.recent.latency_ms = stage_stats(std::move(recent_latency)).p50 + out.recent.network_ms + out.recent.present_ms;

  out.pipeline = pipeline_;
  if (first_frame_) out.first_frame_ms = to_ms(*first_frame_);

  out.frames = counters_;
  out.frames.decoded_per_second = out.duration_s > 0 ? static_cast<double>(counters_.decoded) / out.duration_s : 0;

  std::vector<double> host, receive, queue, submit, decode, total, interval;
  for (const auto& s : stages_) {
    if (s.host_latency) host.push_back(to_ms(*s.host_latency));
    receive.push_back(to_ms(s.receive));
    queue.push_back(to_ms(s.queue));
    submit.push_back(to_ms(s.submit));
    decode.push_back(to_ms(s.decode));
    total.push_back(to_ms(client_total(s)));
  }
  for (const auto& d : intervals_) interval.push_back(to_ms(d));
  out.stages_ms =
      StageTimings{stage_stats(std::move(host)),    stage_stats(std::move(receive)), stage_stats(std::move(queue)),
                   stage_stats(std::move(submit)),  stage_stats(std::move(decode)),  stage_stats(std::move(total)),
                   stage_stats(std::move(interval))};
  return out;
}

// Only the copying happens under the lock; the sorting comes after its release, so recording
// threads wait less.
ClientLatency StreamMetrics::client_latency() const {
  std::vector<double> receive, queue, decode, present, total;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : client_stages_) {
      receive.push_back(to_ms(s.receive));
      queue.push_back(to_ms(s.queue));
      decode.push_back(to_ms(s.decode));
      present.push_back(to_ms(s.present));
      // Adding up per picture before taking percentiles matters: the p50 of the totals is in
      // general not the sum of the stages' p50s.
      total.push_back(to_ms(s.receive + s.queue + s.decode + s.present));
    }
  }
  return ClientLatency{stage_stats(std::move(receive)), stage_stats(std::move(queue)), stage_stats(std::move(decode)),
                       stage_stats(std::move(present)), stage_stats(std::move(total))};
}

}  // namespace orvane::stream
