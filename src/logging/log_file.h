#pragma once
// The log file <data folder>/orvane-desktop.log, its one older generation orvane-desktop.log.1,
// the note on the previous session's file and the process-wide sink of formatted lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::logging {

inline constexpr uint64_t kRotateAboveBytes = 4194304;  // 4 MiB

std::filesystem::path older_generation_path(const std::filesystem::path& log_path);

struct PreviousLogNote {
  bool exists = false;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
};

// Notes the log file as it is before this process touches it. Once per process, first of all;
// later calls change nothing.
void note_previous_log();
// Nothing before note_previous_log ran.
std::optional<PreviousLogNote> previous_log_note();

// The one destination of formatted lines: standard error and the log file, one whole line per
// write, under one lock. The file is opened at first use and never again.
class LogSink {
 public:
  static LogSink& instance();
  void write(std::string_view line);
  // The path that was opened; none when the sink writes to standard error only.
  const std::optional<std::filesystem::path>& opened_path() const { return opened_path_; }

 private:
  LogSink();
  int fd_ = -1;
  std::optional<std::filesystem::path> opened_path_;
};

}  // namespace orvane::logging
