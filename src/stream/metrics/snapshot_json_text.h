#pragma once
// A metrics snapshot as compact JSON text.

#include <string>

#include "stream/metrics/metrics_snapshot.h"

namespace orvane::stream {

// to_json's object as compact text.
std::string to_json_text(const MetricsSnapshot& snapshot);

}  // namespace orvane::stream
