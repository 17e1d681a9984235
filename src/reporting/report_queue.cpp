#include "reporting/report_queue.h"
#include "reporting/queue_file.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/hex.h"
#include "base/random_bytes.h"
#include "logging/utc_time.h"
#include "logging/utf8.h"
#include "platform/data_dirs.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"
#include "reporting/report_text.h"

namespace orvane::reporting {
namespace {

std::mutex g_queue_mutex;
std::atomic<uint64_t> g_report_counter{0};

std::once_flag g_version_once;
std::optional<std::string> g_version;
std::atomic<bool> g_version_set{false};

thread_local ReportGuard t_guard;

std::mutex g_install_id_mutex;
std::optional<std::pair<std::filesystem::path, std::string>> g_unstored_install_id;  // guarded by it

std::string lossy(std::string_view s) {
  return logging::decode_utf8_lossy(s);
}

// The file whose advisory lock every process holds while it changes the queue: <queue>.lock.
std::filesystem::path queue_lock_path(const std::filesystem::path& queue_path) {
  auto lock = queue_path;
  lock += ".lock";
  return lock;
}

// 32 lowercase hex digits from 16 random bytes.
std::string random_hex_id() {
  uint8_t bytes[16];
  base::random_bytes(bytes);
  return base::to_hex(bytes);
}

}  // namespace

ReportGuard& report_guard() {
  return t_guard;
}

namespace detail {

bool with_report_queue(const std::function<void()>& job) {
  if (t_guard.in_queue) return false;
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  // Other instances of the program (a `--report` start beside the running one) change the same
  // file: its read-modify-write is guarded across processes too.
  std::optional<platform::ExclusiveFileLock> across_processes;
  if (const auto path = pending_reports_path()) across_processes.emplace(queue_lock_path(*path));
  t_guard.in_queue = true;
  // A job that throws (memory ran out) leaves nothing half-done: it works on its own copy of the
  // queue and the file is only ever replaced whole, so the lock stays usable for the next one.
  bool done = true;
  try {
    job();
  } catch (...) {
    done = false;
  }
  t_guard.in_queue = false;
  return done;
}

}  // namespace detail

void set_app_version(std::string_view version) {
  std::call_once(g_version_once, [&] {
    g_version = std::string(version);
    g_version_set.store(true, std::memory_order_release);
  });
}

std::optional<std::string> app_version() {
  if (!g_version_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_version;
}

bool reports_switched_off() {
  const char* value = std::getenv("ORVANE_REPORTS");
  if (value == nullptr || !logging::is_valid_utf8(value)) return false;
  return truncate_text(value, std::numeric_limits<size_t>::max()) == "0";
}

std::optional<std::filesystem::path> pending_reports_path() {
  auto dir = platform::orvane_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "pending-reports.json";
}

std::vector<QueuedReport> load_report_queue(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return {};
  auto reports = parse_reports(*text);
  return reports ? std::move(*reports) : std::vector<QueuedReport>{};
}

void save_report_queue(const std::filesystem::path& path, const std::vector<QueuedReport>& reports) {
  platform::write_file_atomic(path, reports_to_json_text(reports));
}

void trim_report_queue(std::vector<QueuedReport>& queue) {
  while (queue.size() > kMaxQueuedReports) {
    auto victim = queue.begin();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->kind == "error") {
        victim = it;
        break;
      }
    }
    queue.erase(victim);
  }
}

namespace {

// A stored counter as an unsigned 64-bit decimal with an optional "+"; none otherwise.
std::optional<uint64_t> parse_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool fold_repeated_report(std::vector<QueuedReport>& queue, const QueuedReport& report) {
  if (report.kind != "error") return false;
  const std::string masked = mask_digit_runs(report.message);
  for (auto& queued : queue) {
    if (queued.kind != "error" || queued.code != report.code || mask_digit_runs(queued.message) != masked) continue;
    if (!queued.context) queued.context.emplace();
    auto& ctx = *queued.context;
    std::optional<uint64_t> stored;
    if (auto it = ctx.find("repeat"); it != ctx.end()) stored = parse_counter(it->second);
    // A counter read from the file saturates instead of wrapping around.
    const uint64_t next = !stored ? 2 : (*stored == UINT64_MAX ? UINT64_MAX : *stored + 1);
    ctx["repeat"] = std::to_string(next);
    ctx["lastAt"] = report.at;
    return true;
  }
  return false;
}

std::string next_report_id() {
  return random_hex_id() + "-" + std::to_string(g_report_counter.fetch_add(1));
}

std::string utc_now_text() {
  return logging::format_utc_timestamp(logging::unix_seconds(std::chrono::system_clock::now()));
}

bool queue_report(std::string_view kind, std::optional<std::string_view> code, std::string_view message,
                  std::optional<std::string_view> detail, std::optional<Context> context) {
  if (reports_switched_off()) return false;
  const auto path = pending_reports_path();
  if (!path) return false;
  return detail::with_report_queue([&] {
    auto queue = load_report_queue(*path);
    QueuedReport report;
    report.id = next_report_id();
    report.kind = lossy(kind);
    if (code) report.code = truncate_text(*code, kCodeLimit);
    report.message = scrub_report_text(truncate_text(message, kMessageLimit));
    if (detail) report.detail = scrub_report_text(truncate_text(*detail, kDetailLimit));
    report.at = utc_now_text();
    report.app_version = app_version();
    if (context) {
      Context clean;
      for (const auto& [k, v] : *context) clean[lossy(k)] = lossy(v);
      report.context = std::move(clean);
    }
    if (!fold_repeated_report(queue, report)) {
      queue.push_back(std::move(report));
      trim_report_queue(queue);
    }
    save_report_queue(*path, queue);
  });
}

void report_install_failure(std::string_view message) {
  (void)queue_report("error", "install", message, std::nullopt, std::nullopt);
}

std::vector<QueuedReport> pending_client_reports() {
  if (reports_switched_off()) return {};
  const auto path = pending_reports_path();
  if (!path) return {};
  std::vector<QueuedReport> result;
  detail::with_report_queue([&] {
    auto queue = load_report_queue(*path);
    bool renamed = false;
    for (auto& r : queue) {
      if (r.id.empty()) {
        r.id = next_report_id();
        renamed = true;
      }
    }
    if (renamed) save_report_queue(*path, queue);
    result = std::move(queue);
  });
  return result;
}

void ack_client_reports(const std::vector<std::string>& ids) {
  const auto path = pending_reports_path();
  if (!path) return;
  detail::with_report_queue([&] {
    auto queue = load_report_queue(*path);
    if (queue.empty()) {
      platform::remove_file(*path);
      return;
    }
    if (ids.empty()) return;
    const size_t before = queue.size();
    std::erase_if(queue, [&](const QueuedReport& r) {
      for (const auto& id : ids) {
        if (r.id == id) return true;
      }
      return false;
    });
    if (queue.empty()) {
      platform::remove_file(*path);
    } else if (queue.size() != before) {
      save_report_queue(*path, queue);
    }
  });
}

std::string load_install_id() {
  const auto dir = platform::orvane_data_dir();
  if (!dir) return "unknown-install";
  const auto path = *dir / "install-id";
  std::lock_guard<std::mutex> lock(g_install_id_mutex);
  if (auto text = platform::read_file(path); text && logging::is_valid_utf8(*text)) {
    std::string id = truncate_text(*text, std::numeric_limits<size_t>::max());
    if (id.size() >= 8) return id;
  }
  // An id that could not be stored (a read-only data folder) is still this installation's for the
  // rest of the process, and the one stored once the file can be written.
  const bool kept = g_unstored_install_id && g_unstored_install_id->first == path;
  std::string id = kept ? g_unstored_install_id->second : random_hex_id();
  if (platform::write_file_atomic(path, id)) {
    if (kept) g_unstored_install_id.reset();
  } else {
    g_unstored_install_id.emplace(path, id);
  }
  return id;
}

}  // namespace orvane::reporting
