#pragma once
// The statistics of one stage's samples, as the metrics take them.

#include <vector>

#include "stream/metrics/metrics_snapshot.h"

namespace orvane::stream {

// Sorts the values and takes count, mean, p50, p95, p99 (value at 1-based rank ceil(p x n)) and max.
StageStats stage_stats(std::vector<double> values);

}  // namespace orvane::stream
