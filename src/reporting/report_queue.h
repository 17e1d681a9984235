#pragma once
// The client report queue: pending-reports.json in the data folder, at most 20 reports, guarded
// by one process-wide lock and, across the program's processes, by an advisory lock on
// pending-reports.json.lock. Reports enter only through queue_report (and the unclean-exit check);
// the page reads them with pending_client_reports and removes them with ack_client_reports.
// No operation here fails its caller or throws, and none waits long for another process: when the
// advisory lock stays taken past a short wait, the operation works on what the file held and keeps
// its changes in memory until an operation gets the lock and writes them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/queued_report.h"

namespace orvane::reporting {

inline constexpr size_t kMaxQueuedReports = 20;
inline constexpr size_t kCodeLimit = 80;
inline constexpr size_t kMessageLimit = 2000;
inline constexpr size_t kDetailLimit = 20000;
inline constexpr std::string_view kPlatform = "linux";

using Context = std::map<std::string, std::string>;

// Keeps the application version for every later report and the running marker; only the first
// call counts.
void set_app_version(std::string_view version);
std::optional<std::string> app_version();

// Adds one report (or folds it into a queued repeat). False when nothing was stored: reports
// switched off (ORVANE_REPORTS "0"), no data folder, this thread already inside a queue
// operation, or the operation failed (an exception inside it, caught here).
bool queue_report(std::string_view kind, std::optional<std::string_view> code, std::string_view message,
                  std::optional<std::string_view> detail = std::nullopt, std::optional<Context> context = std::nullopt);

// The installer's failure report (kind "error", code "install").
void report_install_failure(std::string_view message);

// The queued reports in file order; reports without an id get one and are saved. Empty when
// reports are off, there is no data folder, or the operation failed.
std::vector<QueuedReport> pending_client_reports();
// Removes the reports with these ids; an emptied (or unreadable) queue deletes the file.
void ack_client_reports(const std::vector<std::string>& ids);

// The installation id: the install-id file's trimmed text when it has at least 8 bytes, else a
// new random id stored there; "unknown-install" without a data folder. A new id that cannot be
// stored is kept, and answered again, for the rest of the process.
std::string load_install_id();

// The queue rules.
void trim_report_queue(std::vector<QueuedReport>& queue);
bool fold_repeated_report(std::vector<QueuedReport>& queue, const QueuedReport& report);

// 32 lowercase hex digits from 16 random bytes, "-" and the next value of the process's report
// counter.
std::string next_report_id();

// Per-thread flags: inside a queue operation, inside the report layer's queue call. Log events
// raised while either is set never become reports.
struct ReportGuard {
  bool in_queue = false;
  bool in_layer = false;
};
ReportGuard& report_guard();

namespace detail {

// The queue file as one operation sees it. When another process holds the queue past the wait, load
// answers what the file held with this process's unwritten changes on top, and save and remove only
// keep the difference in memory; the next operation that gets the lock writes it.
class QueueStore {
 public:
  virtual ~QueueStore() = default;
  virtual std::vector<QueuedReport> load() = 0;
  virtual void save(const std::vector<QueuedReport>& reports) = 0;
  virtual void remove() = 0;  // the queue is empty: the file goes
};

// Runs the job under the queue's locks with in_queue set. False when there is no data folder or
// this thread is already inside (the job does not run), or the job threw (the exception ends there).
bool with_report_queue(const std::function<void(QueueStore&)>& job);

// How long an operation waits for another process's hold on the queue (1.5 s unless changed). Once
// a wait has run out, later operations only try the lock until one gets it.
void set_queue_lock_wait(std::chrono::milliseconds wait);

}  // namespace detail

}  // namespace orvane::reporting
