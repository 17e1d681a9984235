#include "logging/log_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include "logging/char_boundary.h"
#include "logging/log_file_steps.h"
#include "logging/utf8.h"

namespace orvane::logging {
namespace {

class SystemLogFiles final : public LogFileAccess {
 public:
  std::optional<uint64_t> size(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  std::optional<std::string> read(const std::filesystem::path& path, uint64_t offset, size_t length) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out(length, '\0');
    size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;  // the file was cut meanwhile
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
  }
};

// The last `max_bytes` bytes before `end`, starting at a character boundary when the window does
// not reach the file's start.
std::optional<std::string> read_window(LogFileAccess& files, const std::filesystem::path& path, uint64_t end,
                                       size_t max_bytes) {
  const uint64_t start = end > max_bytes ? end - max_bytes : 0;
  auto bytes = files.read(path, start, static_cast<size_t>(end - start));
  if (!bytes) return std::nullopt;
  if (start > 0) bytes->erase(0, next_char_boundary(*bytes, 0));
  return bytes;
}

}  // namespace

LogFileAccess& system_log_files() {
  static SystemLogFiles files;
  return files;
}

std::optional<std::string> last_lines(const std::string& text, size_t max_lines) {
  if (max_lines == 0 || text.empty()) return std::nullopt;
  std::deque<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > max_lines) lines.pop_front();
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> read_log_tail_at(const std::filesystem::path& log_path,
                                            const std::optional<PreviousLogNote>& note, size_t max_lines,
                                            LogFileAccess& files) {
  std::optional<std::string> bytes;
  if (note && note->exists) {
    // What the previous session left is the current file's first `size` bytes, unless this start
    // rotated it into the older generation.
    const auto current = files.size(log_path);
    if (current && *current >= note->size) {
      bytes = read_window(files, log_path, note->size, kLogTailWindowBytes);
    } else {
      const auto older = older_generation_path(log_path);
      if (const auto size = files.size(older)) bytes = read_window(files, older, *size, kLogTailWindowBytes);
    }
  } else if (const auto size = files.size(log_path)) {
    bytes = read_window(files, log_path, *size, kLogTailWindowBytes);
  }
  if (!bytes) return std::nullopt;
  return last_lines(decode_utf8_lossy(*bytes), max_lines);
}

std::optional<std::string> read_log_tail(size_t max_lines) {
  auto path = log_file_path();
  if (!path) return std::nullopt;
  return read_log_tail_at(*path, previous_log_note(), max_lines);
}

namespace {

void drop_front_to(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  text.erase(0, next_char_boundary(text, text.size() - max_bytes));
}

struct LossyTail {
  std::string text;
  bool whole = true;  // the text is the whole file, not only its end
};

// The file's last `max_bytes` bytes (from a character boundary), decoded; empty when unreadable.
LossyTail read_lossy_tail(LogFileAccess& files, const std::filesystem::path& p, size_t max_bytes) {
  const auto size = files.size(p);
  if (!size || *size == 0) return {};
  if (max_bytes == 0) return {std::string(), false};
  const auto bytes = read_window(files, p, *size, max_bytes);
  if (!bytes) return {};
  return {decode_utf8_lossy(*bytes), *size <= max_bytes};
}

}  // namespace

std::string merged_log_text_at(const std::filesystem::path& log_path, size_t max_bytes, LogFileAccess& files) {
  // Nothing before the last max_bytes of the current file can survive the final cut, and the older
  // generation only fills what the current file leaves of the budget: neither is read further back.
  LossyTail current = read_lossy_tail(files, log_path, max_bytes);
  if (!current.whole) {
    // Longer than the limit, the current file fills it alone: the final cut falls inside it, where
    // its end was read from, so neither the older generation nor a byte of the headers remains.
    drop_front_to(current.text, max_bytes);
    return std::move(current.text);
  }
  const auto older_path = older_generation_path(log_path);
  const bool older_has_content = files.size(older_path).value_or(0) > 0;
  std::string out;
  if (older_has_content) {
    const size_t budget = current.text.size() > max_bytes ? 0 : max_bytes - current.text.size();
    std::string previous = read_lossy_tail(files, older_path, budget).text;
    drop_front_to(previous, budget);
    out += "===== önceki oturum (orvane-desktop.log.1) =====\n";
    out += previous;
    out += "\n===== bugünkü oturum (orvane-desktop.log) =====\n";
  }
  out += current.text;
  drop_front_to(out, max_bytes);
  return out;
}

std::string merged_log_text(size_t max_bytes) {
  auto path = log_file_path();
  if (!path) return std::string();
  return merged_log_text_at(*path, max_bytes);
}

}  // namespace orvane::logging
