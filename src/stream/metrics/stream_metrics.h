#pragma once
// The measurements of one stream: what was submitted to the decoder, decoded, dropped or missing,
// and how long each picture spent in every stage from the host to the screen. Pictures are followed
// through the stages by their time stamp. One record lives as long as the stream manager, is reset
// by every video set-up and is shared by the manager, the decoder, the presenter and the listener;
// one lock guards it, and no operation calls out while holding it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "stream/metrics/client_latency.h"
#include "stream/metrics/metrics_snapshot.h"

namespace orvane::stream {

using MetricsDuration = std::chrono::nanoseconds;
// A point on the injected clock's monotonic scale.
using MetricsInstant = std::chrono::microseconds;

inline MetricsInstant metrics_now(const base::Clock& clock) {
  return MetricsInstant(static_cast<int64_t>(clock.now_us()));
}

// What the decoder reports for one access unit it submitted.
struct SubmitSample {
  MetricsDuration submit{0};                    // time spent handing the unit to the decoder
  std::optional<MetricsDuration> host_latency;  // absent when the host gave none
  MetricsDuration assembly{0};                  // first packet to completed frame
  MetricsDuration last_packet{0};               // last packet to completed frame
  MetricsDuration queue{0};                     // completed frame to the decoder's call
  int64_t timestamp = 0;                        // the picture's time stamp, nanoseconds
  uint32_t frame_index = 0;
};

class StreamMetrics {
 public:
  // Ring sizes: submitted units awaiting their picture; stage samples and decode intervals (ten
  // minutes at 60 pictures per second); decoded pictures awaiting presentation; present times.
  static constexpr size_t kPendingDecodeCapacity = 64;
  static constexpr size_t kStageCapacity = 36000;
  static constexpr size_t kAwaitingPresentCapacity = 16;
  static constexpr size_t kPresentCapacity = 120;
  // The recent gauge looks at this many of the newest intervals and stage samples.
  static constexpr size_t kRecentWindow = 120;

  explicit StreamMetrics(const base::Clock& clock);

  // A new stream's video: empties everything, stores the pipeline and starts the clock (start = now).
  void reset_for_stream(PipelineInfo pipeline);

  // The decoder handed an access unit over (submitted at = now).
  void record_submitted(const SubmitSample& sample);
  // The decoder produced the picture with this time stamp at `at`. A time stamp that no pending
  // unit carries changes nothing.
  void record_decoded(int64_t timestamp, MetricsInstant at);
  // The presenter showed the picture with this time stamp at `at`.
  void record_presented(int64_t timestamp, MetricsInstant at);

  // Describes the first picture; ignored while no pipeline is stored.
  void set_decoder_output_caps(std::string caps, bool gpu_memory);
  void record_awaiting_idr_drop();
  void record_idr_request();
  // The video stopped (stopped at = now); the duration freezes until the next reset.
  void mark_stopped();

  // The engine's last connection-status report was "poor".
  void set_connection_poor(bool poor);
  void set_round_trip(std::optional<MetricsDuration> round_trip);
  uint64_t decoded_count() const;

  // True exactly when a picture was decoded, the connection is poor and the last picture is at least
  // `limit` older than `now`.
  bool stalled_for(MetricsInstant now, MetricsDuration limit) const;

  // Copies and sorts the stage rings under the lock: take it every few seconds, not per picture.
  MetricsSnapshot snapshot() const;
  // The client's stages of the presented pictures; sorts like the snapshot does.
  ClientLatency client_latency() const;

 private:
  struct PendingDecode {
    std::optional<MetricsDuration> host_latency;
    MetricsDuration receive{0};
    MetricsDuration queue{0};
    int64_t timestamp = 0;
    MetricsInstant submitted_at{0};
    MetricsDuration submit{0};
    MetricsDuration last_packet{0};
  };
  struct StageSample {
    std::optional<MetricsDuration> host_latency;
    MetricsDuration receive{0};
    MetricsDuration queue{0};
    MetricsDuration submit{0};
    MetricsDuration decode{0};
  };
  // The client's stages of one picture, the last one filled when it is presented.
  struct ClientStages {
    MetricsDuration receive{0};
    MetricsDuration queue{0};
    MetricsDuration decode{0};  // from the decoder's call, the hand-over of the unit included
    MetricsDuration present{0};
  };
  struct AwaitingPresent {
    int64_t timestamp = 0;
    MetricsInstant decoded_at{0};
    ClientStages stages;
  };
  const base::Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<PendingDecode> pending_;
  std::deque<StageSample> stages_;
  std::deque<MetricsDuration> intervals_;
  std::deque<AwaitingPresent> awaiting_present_;
  std::deque<MetricsDuration> presents_;
  std::deque<ClientStages> client_stages_;  // as many as the stage ring
  std::optional<PipelineInfo> pipeline_;
  std::optional<uint32_t> last_frame_index_;
  std::optional<MetricsDuration> round_trip_;
  std::optional<MetricsInstant> start_;
  std::optional<MetricsInstant> stopped_at_;
  std::optional<MetricsDuration> first_frame_;
  std::optional<MetricsInstant> last_decoded_;
  FrameCounters counters_;  // decoded_per_second is filled by the snapshot
  bool connection_poor_ = false;
};

}  // namespace orvane::stream
