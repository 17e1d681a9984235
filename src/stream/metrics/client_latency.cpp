/*
 * Writes the client's latency figures as one line of text, with p50 and p99 of each stage to one
 * decimal.
 */
#include "stream/metrics/client_latency.h"

#include <cstdio>

namespace orvane::stream {
namespace {

std::string one(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string stage(const char* name, const StageStats& s) {
  return std::string(name) + " p50 " + one(s.p50) + " p99 " + one(s.p99);
}

}  // namespace

std::string client_latency_line(const ClientLatency& l) {
  // The closing count is the total's n, which is one sample for each picture measured.
  return stage("receive", l.receive) + " | " + stage("queue", l.queue) + " | " + stage("decode", l.decode) + " | " +
         stage("present", l.present) + " | " + stage("toplam", l.total) + " ms (n " + std::to_string(l.total.n) + ")";
}

}  // namespace orvane::stream
