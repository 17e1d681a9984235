/*
 * Turns a marker left by the previous run into at most one change to the report queue, then
 * replaces it with this run's marker. A run that ended before the machine last booted is only
 * logged; otherwise its panic report is flagged, or an unclean-exit report is queued when none is
 * found. The new marker records app_version(), so the version has to be set before
 * detect_unclean_exit runs.
 */
#include "reporting/run_marker.h"

#include <sys/stat.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "logging/log_file.h"
#include "logging/log_readers.h"
#include "logging/utc_time.h"
#include "platform/boot_time.h"
#include "platform/data_dirs.h"
#include "platform/private_files.h"
#include "reporting/queue_file.h"
#include "reporting/report_queue.h"
#include "reporting/report_text.h"

namespace orvane::reporting {
namespace {

std::optional<std::filesystem::path> run_marker_path() {
  auto dir = platform::orvane_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "running";
}

std::string marker_to_json_text(const Marker& marker) {
  nlohmann::ordered_json j;
  j["version"] = marker.version ? nlohmann::ordered_json(*marker.version) : nlohmann::ordered_json(nullptr);
  j["startedAt"] = marker.started_at ? nlohmann::ordered_json(*marker.started_at) : nlohmann::ordered_json(nullptr);
  // Invalid UTF-8 in a value is written as U+FFFD; the default error handler would throw instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

using namespace std::chrono_literals;

constexpr size_t kTailLines = 200;

std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

QueuedReport unclean_exit_report(const Marker& marker) {
  QueuedReport r;
  r.id = next_report_id();
  r.kind = "unclean_exit";
  r.code = "unclean_exit";
  r.message = "Önceki oturum düzgün kapanmadı (çökme).";
  if (auto tail = logging::read_log_tail(kTailLines)) r.detail = scrub_report_text(truncate_text(*tail, kDetailLimit));
  const auto note = logging::previous_log_note();
  // The previous log's last modification stands in for the time of the exit. With no such log, or
  // a time before 1970, the report carries the current time.
  if (note && note->exists && note->modified.time_since_epoch().count() >= 0) {
    r.at = logging::format_utc_timestamp(logging::unix_seconds(note->modified));
  } else {
    r.at = utc_now_text();
  }
  // The marker names the version that was running then, which differs from the current one after
  // an update.
  r.app_version = marker.version ? marker.version : app_version();
  r.attach_log = true;
  Context ctx{{"crashed", "1"}};
  if (marker.started_at) ctx["sessionStartedAt"] = *marker.started_at;
  r.context = std::move(ctx);
  return r;
}

void record_previous_run(const std::filesystem::path& marker_path) {
  if (const auto mtime = modified_time(marker_path)) {
    const auto boot = platform::system_boot_time();
    // The marker is written at start-up, so one older than the boot belongs to a session the
    // shutdown ended. Written at 10:00:00, it is skipped for a boot at 10:00:06 but not for one at
    // 10:00:05. An unknown boot time goes on to the report.
    if (boot && *mtime + 5s < *boot) {
      logging::info(logging::targets::kReporting, "önceki oturum sistem kapanışıyla bitti; çökme sayılmadı");
      return;
    }
  }
  const Marker marker = parse_marker(platform::read_file(marker_path).value_or(""));
  if (reports_switched_off()) return;
  const auto queue_path = pending_reports_path();
  if (!queue_path) return;
  detail::with_report_queue([&](detail::QueueStore& store) {
    auto queue = store.load();
    QueuedReport* panic = nullptr;
    // Searches from the newest report back, so one crash does not yield both a panic and an
    // unclean-exit report. Times are compared as text, which follows time order only while both
    // use the same fixed-width UTC form. Without a start time the newest panic is taken.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
      if (it->kind != "panic") continue;
      if (marker.started_at && it->at < *marker.started_at) continue;
      panic = &*it;
      break;
    }
    if (panic != nullptr) {
      panic->attach_log = true;
      if (!panic->context) panic->context.emplace();
      (*panic->context)["crashed"] = "1";
      logging::warn(logging::targets::kReporting, "önceki oturum panikle çöktü; panik raporu günlükle gidecek");
    } else {
      queue.push_back(unclean_exit_report(marker));
      trim_report_queue(queue);
      logging::warn(logging::targets::kReporting, "önceki oturum düzgün kapanmamış; çökme raporu kuyruğa alındı");
    }
    store.save(queue);
  });
}

}  // namespace

Marker parse_marker(const std::string& text) {
  Marker m;
  // Unparsable text gives a discarded value, which is not an object, so the marker comes back
  // empty.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return m;
  if (auto it = j.find("version"); it != j.end() && it->is_string()) m.version = it->get<std::string>();
  if (auto it = j.find("startedAt"); it != j.end() && it->is_string()) m.started_at = it->get<std::string>();
  return m;
}

void detect_unclean_exit() {
  const auto path = run_marker_path();
  if (!path) return;
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) record_previous_run(*path);
  // Has to follow the check above, because it overwrites the only trace of the previous run.
  platform::write_file_atomic(*path, marker_to_json_text(Marker{app_version(), utc_now_text()}));
}

void clear_run_marker() {
  if (auto path = run_marker_path()) platform::remove_file(*path);
}

}  // namespace orvane::reporting
