#include "reporting/report_queue.h"
#include "reporting/queue_file.h"

#include <algorithm>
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

namespace {

std::atomic<int64_t> g_lock_wait_ms{1500};

// What this process changed in the queue while another process held it: the ids of reports that
// went, and the reports that are new or changed, in queue order. Guarded by g_queue_mutex.
struct HeldBack {
  std::vector<std::string> removed;
  std::vector<QueuedReport> changed;
  bool empty() const { return removed.empty() && changed.empty(); }
};
HeldBack g_held_back;
// Set while the last operation found the queue held elsewhere past its wait. Guarded by g_queue_mutex.
bool g_queue_contended = false;

// The queue with the held-back changes on top: gone reports removed, changed ones put in place, new
// ones folded or appended as queue_report would, and the limit kept.
std::vector<QueuedReport> with_held_back(std::vector<QueuedReport> queue, const HeldBack& held) {
  if (held.empty()) return queue;
  std::erase_if(queue, [&](const QueuedReport& r) {
    return std::find(held.removed.begin(), held.removed.end(), r.id) != held.removed.end();
  });
  for (const auto& report : held.changed) {
    auto same = std::find_if(queue.begin(), queue.end(), [&](const QueuedReport& r) { return r.id == report.id; });
    if (same != queue.end()) {
      *same = report;
    } else if (!fold_repeated_report(queue, report)) {
      queue.push_back(report);
    }
  }
  trim_report_queue(queue);
  return queue;
}

// What turns `before` into `after`, as held-back changes.
HeldBack difference(const std::vector<QueuedReport>& before, const std::vector<QueuedReport>& after) {
  HeldBack held;
  for (const auto& old : before) {
    const bool kept = std::any_of(after.begin(), after.end(), [&](const QueuedReport& r) { return r.id == old.id; });
    if (!kept) held.removed.push_back(old.id);
  }
  for (const auto& now : after) {
    if (std::find(before.begin(), before.end(), now) == before.end()) held.changed.push_back(now);
  }
  return held;
}

// The file under the advisory lock (or unguarded when the lock file cannot be had at all): changes
// are written, and held-back ones with them.
class WritableQueue final : public detail::QueueStore {
 public:
  explicit WritableQueue(const std::filesystem::path& path) : path_(path) {}
  std::vector<QueuedReport> load() override { return with_held_back(load_report_queue(path_), g_held_back); }
  void save(const std::vector<QueuedReport>& reports) override {
    save_report_queue(path_, reports);
    g_held_back = {};
  }
  void remove() override {
    platform::remove_file(path_);
    g_held_back = {};
  }
  // Changes held back by earlier operations are written now, also when this one changed nothing.
  void finish() {
    if (!g_held_back.empty()) save(load());
  }

 private:
  const std::filesystem::path& path_;
};

// The file while another process holds it: read, never written (it is only ever replaced whole, so a
// read sees one whole version); what the job changes is held back.
class HeldElsewhereQueue final : public detail::QueueStore {
 public:
  explicit HeldElsewhereQueue(const std::filesystem::path& path) : path_(path) {}
  std::vector<QueuedReport> load() override {
    if (!on_file_) on_file_ = load_report_queue(path_);
    return with_held_back(*on_file_, g_held_back);
  }
  void save(const std::vector<QueuedReport>& reports) override {
    if (!on_file_) on_file_ = load_report_queue(path_);
    g_held_back = difference(*on_file_, reports);
  }
  void remove() override { save({}); }

 private:
  const std::filesystem::path& path_;
  std::optional<std::vector<QueuedReport>> on_file_;
};

}  // namespace

namespace detail {

void set_queue_lock_wait(std::chrono::milliseconds wait) {
  g_lock_wait_ms.store(wait.count());
}

bool with_report_queue(const std::function<void(QueueStore&)>& job) {
  const auto path = pending_reports_path();
  if (!path) return false;
  const std::filesystem::path& queue_path = *path;
  if (t_guard.in_queue) return false;
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  // Other instances of the program (a `--report` start beside the running one) change the same
  // file: its read-modify-write is guarded across processes too. A process that keeps that lock
  // (a stalled instance) holds up no exit or start-up step here for longer than the wait, and once
  // it has, later operations do not wait again until the lock has been had.
  const auto wait = g_queue_contended ? std::chrono::milliseconds(0) : std::chrono::milliseconds(g_lock_wait_ms.load());
  const platform::ExclusiveFileLock across_processes(queue_lock_path(queue_path), wait);
  g_queue_contended = across_processes.busy();
  t_guard.in_queue = true;
  // A job that throws (memory ran out) leaves nothing half-done: it works on its own copy of the
  // queue and the file is only ever replaced whole, so the lock stays usable for the next one.
  bool done = true;
  try {
    if (across_processes.busy()) {
      HeldElsewhereQueue store(queue_path);
      job(store);
    } else {
      WritableQueue store(queue_path);
      job(store);
      store.finish();
    }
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
  return detail::with_report_queue([&](detail::QueueStore& store) {
    auto queue = store.load();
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
    store.save(queue);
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
  detail::with_report_queue([&](detail::QueueStore& store) {
    auto queue = store.load();
    bool renamed = false;
    for (auto& r : queue) {
      if (r.id.empty()) {
        r.id = next_report_id();
        renamed = true;
      }
    }
    if (renamed) store.save(queue);
    result = std::move(queue);
  });
  return result;
}

void ack_client_reports(const std::vector<std::string>& ids) {
  const auto path = pending_reports_path();
  if (!path) return;
  detail::with_report_queue([&](detail::QueueStore& store) {
    auto queue = store.load();
    if (queue.empty()) {
      store.remove();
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
      store.remove();
    } else if (queue.size() != before) {
      store.save(queue);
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
