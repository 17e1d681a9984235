#pragma once
// Readers of the log files: the previous session's last lines and both generations merged for
// upload. Invalid UTF-8 is decoded with U+FFFD in place, so a damaged byte never drops a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "logging/log_file.h"

namespace orvane::logging {

inline constexpr size_t kLogBundleBytes = 2097152;  // 2 MiB
// The tail is taken from at most this much of the end of the file, so a huge log (a runaway
// session) costs no more than this to read; lines that start before it are not in the tail.
inline constexpr size_t kLogTailWindowBytes = 1048576;  // 1 MiB

// How the readers reach the files: a size and bytes from an offset, never the whole file.
class LogFileAccess {
 public:
  virtual ~LogFileAccess() = default;
  // The size of a regular file; none when it is missing or not one.
  virtual std::optional<uint64_t> size(const std::filesystem::path& path) = 0;
  // Up to `length` bytes from `offset` (fewer when the file ends first); none when unreadable.
  virtual std::optional<std::string> read(const std::filesystem::path& path, uint64_t offset, size_t length) = 0;
};
LogFileAccess& system_log_files();

// The last n lines of what the previous session left in the log (from the note taken at start),
// joined with line feeds; none when there is no line or no file.
std::optional<std::string> read_log_tail(size_t max_lines);
std::optional<std::string> read_log_tail_at(const std::filesystem::path& log_path,
                                            const std::optional<PreviousLogNote>& note, size_t max_lines,
                                            LogFileAccess& files = system_log_files());

// The older and the current generation, with headers when the older one has content, cut from the
// front (at a character boundary) to at most max_bytes. Empty without a log path. At most max_bytes
// are read from the two files together.
std::string merged_log_text(size_t max_bytes);
std::string merged_log_text_at(const std::filesystem::path& log_path, size_t max_bytes,
                               LogFileAccess& files = system_log_files());

// The last n lines of the text (line feed ends a line, a carriage return before it is dropped).
std::optional<std::string> last_lines(const std::string& text, size_t max_lines);

}  // namespace orvane::logging
