// The log readers over both generations of the log file. The input is four bytes of settings
// (tail lines, note flags and size, budget), then the current file and the older one, split at the
// first NUL. Each run writes both files afresh in a folder of its own process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "logging/log_file.h"
#include "logging/log_readers.h"

using namespace orvane::logging;

namespace {

const std::filesystem::path& log_path() {
  static const std::filesystem::path path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "orvane-fuzz-logs-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    return std::filesystem::path(folder) / "orvane-desktop.log";
  }();
  static const bool removed_at_exit = [] {
    return std::atexit([] {
             std::error_code ignored;
             std::filesystem::remove_all(log_path().parent_path(), ignored);
           }) == 0;
  }();
  (void)removed_at_exit;
  return path;
}

void write_or_remove(const std::filesystem::path& path, std::string_view bytes, bool present) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!present) return;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 262144) return 0;
  const size_t max_lines = data[0] % 64;
  const uint8_t flags = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const size_t split = rest.find('\0');
  const std::string_view current = rest.substr(0, split);
  const std::string_view older = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const auto& path = log_path();
  write_or_remove(path, current, (flags & 1) == 0);
  write_or_remove(older_generation_path(path), older, (flags & 2) == 0);

  std::optional<PreviousLogNote> note;
  if (flags & 4) {
    note = PreviousLogNote{};
    note->exists = (flags & 8) != 0;
    note->size = data[2] * 16u + (flags >> 4);
  }
  if (auto tail = read_log_tail_at(path, note, max_lines)) {
    if (max_lines == 0) std::abort();
    size_t lines = 1;
    for (char c : *tail) lines += c == '\n';
    if (lines > max_lines) std::abort();
  }

  const size_t budget = data[3] * 64u;
  const std::string merged = merged_log_text_at(path, budget);
  if (merged.size() > budget) std::abort();
  (void)last_lines(std::string(current), max_lines);
  return 0;
}
