/*
 * Reduces lists of samples to statistics and turns a finished snapshot into JSON or a one-line
 * summary. The statistics step sorts its own copy of the samples and picks percentiles by rank, so
 * each percentile is a value that really occurred. Both output forms only read the snapshot and
 * share no state, so they can run after the metrics lock is released. The ordered JSON type keeps
 * keys in insertion order, which makes the order of the assignments part of the output.
 */
#include "stream/metrics/metrics_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "stream/metrics/snapshot_json_text.h"
#include "stream/metrics/stage_stats.h"

namespace orvane::stream {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no way to write NaN or infinity, so they become null here and readers must accept null
// for a floating-point figure.
Json number(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The value at 1-based rank ceil(percent / 100 x n), kept inside 1..n. Whole numbers, so that a
// rank that is exactly whole (95% of 20) is not pushed up by a rounding error.
double nearest_rank(const std::vector<double>& sorted, size_t percent) {
  const size_t n = sorted.size();
  // Adding 99 before the whole-number division rounds up: 95% of 20 gives (1900 + 99) / 100 = 19,
  // and 50% of 3 gives 249 / 100 = 2. The list must not be empty, because the clamp needs 1 <= n;
  // stage_stats returns before that case.
  const size_t rank = std::clamp<size_t>((percent * n + 99) / 100, 1, n);
  return sorted[rank - 1];
}

Json stats_json(const StageStats& s) {
  Json out = Json::object();
  out["n"] = s.n;
  out["mean"] = number(s.mean);
  out["p50"] = number(s.p50);
  out["p95"] = number(s.p95);
  out["p99"] = number(s.p99);
  out["max"] = number(s.max);
  return out;
}

Json pipeline_json(const PipelineInfo& p) {
  Json out = Json::object();
  out["codec"] = p.codec;
  out["decoder"] = p.decoder;
  out["sink"] = p.sink;
  out["width"] = p.width;
  out["height"] = p.height;
  out["redraw_rate"] = p.redraw_rate;
  // An absent optional still writes its key, with null, so the set of keys is the same before and
  // after the first picture.
  out["decoder_output_caps"] = p.decoder_output_caps ? Json(*p.decoder_output_caps) : Json(nullptr);
  out["gpu_memory"] = p.gpu_memory ? Json(*p.gpu_memory) : Json(nullptr);
  return out;
}

std::string fixed(double value, int decimals) {
  char text[64];
  // Text longer than 63 characters is cut off, not overflowed. A value that is not finite is
  // printed as text such as "nan", unlike in the JSON.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string one(double value) {
  return fixed(value, 1);
}

}  // namespace

StageStats stage_stats(std::vector<double> values) {
  StageStats out;
  if (values.empty()) return out;
  // The ranks and the maximum below rely on ascending order. The list came in by value, so the
  // caller's samples keep their order.
  std::sort(values.begin(), values.end());
  out.n = values.size();
  out.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  out.p50 = nearest_rank(values, 50);
  out.p95 = nearest_rank(values, 95);
  out.p99 = nearest_rank(values, 99);
  out.max = values.back();
  return out;
}

nlohmann::ordered_json to_json(const MetricsSnapshot& s) {
  Json recent = Json::object();
  recent["fps"] = number(s.recent.fps);
  recent["latency_ms"] = number(s.recent.latency_ms);
  recent["network_ms"] = number(s.recent.network_ms);
  recent["present_ms"] = number(s.recent.present_ms);
  recent["decode_ms"] = number(s.recent.decode_ms);

  Json frames = Json::object();
  frames["submitted"] = s.frames.submitted;
  frames["decoded"] = s.frames.decoded;
  frames["dropped_awaiting_idr"] = s.frames.dropped_awaiting_idr;
  frames["dropped_in_decoder"] = s.frames.dropped_in_decoder;
  frames["missing"] = s.frames.missing;
  frames["idr_requests"] = s.frames.idr_requests;
  frames["decoded_per_second"] = number(s.frames.decoded_per_second);

  Json stages = Json::object();
  stages["host"] = stats_json(s.stages_ms.host);
  stages["receive"] = stats_json(s.stages_ms.receive);
  stages["queue"] = stats_json(s.stages_ms.queue);
  stages["submit"] = stats_json(s.stages_ms.submit);
  stages["decode"] = stats_json(s.stages_ms.decode);
  stages["client_total"] = stats_json(s.stages_ms.client_total);
  stages["decode_interval"] = stats_json(s.stages_ms.decode_interval);

  Json out = Json::object();
  out["duration_s"] = number(s.duration_s);
  out["recent"] = std::move(recent);
  out["pipeline"] = s.pipeline ? pipeline_json(*s.pipeline) : Json(nullptr);
  // Null means that no picture has been decoded yet, which a 0 could not tell apart from an
  // instant first picture.
  out["first_frame_ms"] = s.first_frame_ms ? number(*s.first_frame_ms) : Json(nullptr);
  out["frames"] = std::move(frames);
  out["stages_ms"] = std::move(stages);
  return out;
}

std::string to_json_text(const MetricsSnapshot& snapshot) {
  // An indent of -1 gives compact text and false leaves non-ASCII characters unescaped. Invalid
  // UTF-8 in a string is replaced, where the default handler would throw.
  return to_json(snapshot).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string summary_line(const MetricsSnapshot& s) {
  const auto& st = s.stages_ms;
  // Stages appear as medians in milliseconds. Submit gets two decimals so that a hand-over of 0.04
  // ms does not read as 0.0.
  return one(s.duration_s) + " sn, " + std::to_string(s.frames.decoded) + " kare (" + one(s.frames.decoded_per_second) +
         "/sn) | host " + one(st.host.p50) + " | receive " + one(st.receive.p50) + " | queue " + one(st.queue.p50) +
         " | submit " + fixed(st.submit.p50, 2) + " | decode " + one(st.decode.p50) + " | istemci toplam p50 " +
         one(st.client_total.p50) + " p95 " + one(st.client_total.p95) + " ms | anlık gösterge " +
         one(s.recent.latency_ms) + " ms (decode " + one(s.recent.decode_ms) + ", sunum " + one(s.recent.present_ms) +
         ", ağ " + one(s.recent.network_ms) + ") | atlanan " + std::to_string(s.frames.dropped_awaiting_idr) +
         " (idr bekleme), eksik " + std::to_string(s.frames.missing) + ", decoder'da düşen " +
         std::to_string(s.frames.dropped_in_decoder);
}

}  // namespace orvane::stream
