#pragma once
// What `stream_metrics` answers and the summary line logs: one stream's figures at one moment.
// Durations are milliseconds; the JSON keys are snake_case in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::stream {

// What the stream decodes and how.
struct PipelineInfo {
  std::string codec;    // "video/x-h264" or "video/x-h265"
  std::string decoder;  // "ffmpeg (<decoder name>)"
  std::string sink;     // "SDL"
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t redraw_rate = 0;
  std::optional<std::string> decoder_output_caps;  // the first picture's description
  std::optional<bool> gpu_memory;                  // absent until the first picture
  bool operator==(const PipelineInfo&) const = default;
};

// Figures of a list of values: the percentiles by nearest rank; all 0 without values.
struct StageStats {
  uint64_t n = 0;
  double mean = 0;
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  double max = 0;
  bool operator==(const StageStats&) const = default;
};

struct RecentGauge {
  double fps = 0;
  double latency_ms = 0;
  double network_ms = 0;
  double present_ms = 0;
  double decode_ms = 0;
};

struct FrameCounters {
  uint64_t submitted = 0;
  uint64_t decoded = 0;
  uint64_t dropped_awaiting_idr = 0;
  uint64_t dropped_in_decoder = 0;
  uint64_t missing = 0;
  uint64_t idr_requests = 0;
  double decoded_per_second = 0;
};

struct StageTimings {
  StageStats host;
  StageStats receive;
  StageStats queue;
  StageStats submit;
  StageStats decode;
  StageStats client_total;
  StageStats decode_interval;
};

struct MetricsSnapshot {
  double duration_s = 0;
  RecentGauge recent;
  std::optional<PipelineInfo> pipeline;
  std::optional<double> first_frame_ms;
  FrameCounters frames;
  StageTimings stages_ms;
};

// The JSON object in the fixed key order; a number that is not finite is written as null.
nlohmann::ordered_json to_json(const MetricsSnapshot& snapshot);

// The line the video summary logs every few seconds ("12.0 sn, 720 kare (60.0/sn) | host ...").
std::string summary_line(const MetricsSnapshot& snapshot);

}  // namespace orvane::stream
