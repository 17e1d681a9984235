#include "logging/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "logging/log_file_steps.h"
#include "logging/quiet_write.h"
#include "platform/data_dirs.h"
#include "platform/lock_down.h"
#include "platform/private_files.h"

namespace orvane::logging {
namespace {

std::once_flag g_note_once;
std::optional<PreviousLogNote> g_note;
std::atomic<bool> g_note_set{false};

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// A file above 4 MiB replaces the older generation; failures are ignored.
void rotate_log_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<uint64_t>(st.st_size) <= kRotateAboveBytes) return;
  const auto older = older_generation_path(path);
  ::unlink(older.c_str());
  ::rename(path.c_str(), older.c_str());
}

}  // namespace

std::optional<std::filesystem::path> log_file_path() {
  auto dir = platform::orvane_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "orvane-desktop.log";
}

std::filesystem::path older_generation_path(const std::filesystem::path& log_path) {
  auto p = log_path;
  p.replace_extension("log.1");
  return p;
}

PreviousLogNote take_log_note(const std::optional<std::filesystem::path>& path) {
  PreviousLogNote note;
  if (!path) return note;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return note;
  note.exists = true;
  note.size = static_cast<uint64_t>(st.st_size);
  note.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return note;
}

void note_previous_log() {
  std::call_once(g_note_once, [] {
    g_note = take_log_note(log_file_path());
    g_note_set.store(true, std::memory_order_release);
  });
}

std::optional<PreviousLogNote> previous_log_note() {
  if (!g_note_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_note;
}

int open_log_file_at(const std::filesystem::path& path) {
  if (!platform::ensure_private_dir(path.parent_path())) return -1;
  // A folder that was already there (made by hand, or under another umask) holds the logs, the
  // reports and the updates all the same: it is cut down to the user as well.
  platform::lock_down_folder(path.parent_path());
  rotate_log_file(path);
  return platform::open_append_private(path);
}

LogSink::LogSink() {
  if (auto path = log_file_path()) {
    fd_ = open_log_file_at(*path);
    if (fd_ >= 0) opened_path_ = *path;
  }
}

LogSink& LogSink::instance() {
  // Deliberately never destroyed: threads may log while the process ends.
  static LogSink* sink = new LogSink();
  return *sink;
}

void LogSink::write(std::string_view line) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  PipeSignalHeld held;
  write_standard_error(line, held);
  if (fd_ >= 0) held.write_all(fd_, line);
}

}  // namespace orvane::logging
