// The report queue file reader: whatever it accepts must write out and read back the same, and the
// queue rules must hold on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reporting/queued_report.h"
#include "reporting/report_queue.h"

using namespace orvane::reporting;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  auto reports = parse_reports(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reports) return 0;
  auto again = parse_reports(reports_to_json_text(*reports));
  if (!again || *again != *reports) std::abort();

  if (!reports->empty()) {
    const size_t before = reports->size();
    const QueuedReport first = reports->front();
    if (fold_repeated_report(*reports, first) && reports->size() != before) std::abort();
  }
  trim_report_queue(*reports);
  if (reports->size() > kMaxQueuedReports) std::abort();
  return 0;
}
