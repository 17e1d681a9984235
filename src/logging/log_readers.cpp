#include "logging/log_readers.h"

#include <deque>
#include <string_view>

#include "logging/utf8.h"
#include "platform/private_files.h"

namespace orvane::logging {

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
                                            const std::optional<PreviousLogNote>& note, size_t max_lines) {
  std::string text;
  if (note && note->exists) {
    auto current = platform::read_file(log_path);
    if (current && current->size() >= note->size) {
      text = decode_utf8_lossy(std::string_view(*current).substr(0, note->size));
    } else {
      auto older = platform::read_file(older_generation_path(log_path));
      if (!older) return std::nullopt;
      text = decode_utf8_lossy(*older);
    }
  } else {
    auto current = platform::read_file(log_path);
    if (!current) return std::nullopt;
    text = decode_utf8_lossy(*current);
  }
  return last_lines(text, max_lines);
}

std::optional<std::string> read_log_tail(size_t max_lines) {
  auto path = log_file_path();
  if (!path) return std::nullopt;
  return read_log_tail_at(*path, previous_log_note(), max_lines);
}

namespace {

std::string read_lossy_or_empty(const std::filesystem::path& p) {
  auto bytes = platform::read_file(p);
  return bytes ? decode_utf8_lossy(*bytes) : std::string();
}

void drop_front_to(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  text.erase(0, next_char_boundary(text, text.size() - max_bytes));
}

}  // namespace

std::string merged_log_text_at(const std::filesystem::path& log_path, size_t max_bytes) {
  std::string previous = read_lossy_or_empty(older_generation_path(log_path));
  const std::string current = read_lossy_or_empty(log_path);
  std::string out;
  if (!previous.empty()) {
    const size_t budget = current.size() > max_bytes ? 0 : max_bytes - current.size();
    drop_front_to(previous, budget);
    out += "===== önceki oturum (orvane-desktop.log.1) =====\n";
    out += previous;
    out += "\n===== bugünkü oturum (orvane-desktop.log) =====\n";
  }
  out += current;
  drop_front_to(out, max_bytes);
  return out;
}

std::string merged_log_text(size_t max_bytes) {
  auto path = log_file_path();
  if (!path) return std::string();
  return merged_log_text_at(*path, max_bytes);
}

}  // namespace orvane::logging
