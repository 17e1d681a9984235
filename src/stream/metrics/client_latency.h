#pragma once
// The client's share of a picture's way to the screen, from the last packet of its frame to its
// present, in four stages: receive (last packet in to the frame built), queue (frame built to the
// decoder taking it), decode (until the picture is in the frame slot) and present (until the
// present returns). Kept beside the page's snapshot, whose keys stay as they are; the benchmark
// and the debug summary read it.

#include <string>

#include "stream/metrics/metrics_snapshot.h"

namespace orvane::stream {

// Milliseconds, by the snapshot's percentile rule, over the presented pictures of the stream.
struct ClientLatency {
  StageStats receive;
  StageStats queue;
  StageStats decode;
  StageStats present;
  StageStats total;  // the four stages of each picture added up
};

// "receive p50 0.1 p99 0.3 | queue ... | toplam p50 7.9 p99 12.4 ms (n 600)"
std::string client_latency_line(const ClientLatency& latency);

}  // namespace orvane::stream
