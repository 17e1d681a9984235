#include "auth/default_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>

#include "auth/default_browser_lookup.h"
#include "base/ascii_space.h"
#include "platform/private_files.h"

namespace orvane::auth {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHttpsHandlerKey = "x-scheme-handler/https";
constexpr std::array<std::string_view, 5> kChromiumFamily = {"google-chrome.desktop", "microsoft-edge.desktop",
                                                             "brave-browser.desktop", "chromium.desktop",
                                                             "chromium-browser.desktop"};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Absolute folders of a colon list; relative entries are ignored, as the XDG rules ask.
std::vector<fs::path> folder_list(const std::optional<std::string>& value, std::string_view fallback) {
  std::vector<fs::path> out;
  const std::string list = value && !value->empty() ? *value : std::string(fallback);
  for (auto part : split(list, ':')) {
    if (!part.empty() && part.front() == '/') out.emplace_back(part);
  }
  return out;
}

std::optional<fs::path> home_folder(const EnvLookup& env, const char* name, std::string_view below_home) {
  if (auto v = env(name); v && !v->empty() && v->front() == '/') return fs::path(*v);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / below_home;
  return std::nullopt;
}

// The lower-cased desktop names of XDG_CURRENT_DESKTOP, for "<desktop>-mimeapps.list".
std::vector<std::string> desktop_names(const EnvLookup& env) {
  std::vector<std::string> names;
  if (const auto current = env("XDG_CURRENT_DESKTOP")) {
    for (auto part : split(*current, ':')) {
      if (part.empty()) continue;
      std::string name(part);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(name);
    }
  }
  return names;
}

// The lines of one group of a key file, as (key, value) pairs.
std::vector<std::pair<std::string_view, std::string_view>> group_entries(std::string_view text,
                                                                         std::string_view group) {
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  bool inside = false;
  for (auto raw : split(text, '\n')) {
    const std::string_view line = base::trim_ascii(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inside = line == "[" + std::string(group) + "]";
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    entries.emplace_back(base::trim_ascii(line.substr(0, eq)), base::trim_ascii(line.substr(eq + 1)));
  }
  return entries;
}

bool names_a_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The folders that hold desktop entries: <data home>/applications, then each data dir's.
std::vector<fs::path> application_dirs(const EnvLookup& env) {
  std::vector<fs::path> dirs;
  if (auto data_home = home_folder(env, "XDG_DATA_HOME", ".local/share")) dirs.push_back(*data_home / "applications");
  for (auto& dir : folder_list(env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
    dirs.push_back(dir / "applications");
  return dirs;
}

std::optional<fs::path> find_entry(const std::string& desktop_id, const EnvLookup& env) {
  for (const auto& dir : application_dirs(env)) {
    if (names_a_file(dir / desktop_id)) return dir / desktop_id;
  }
  return std::nullopt;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::vector<fs::path> mimeapps_lists(const EnvLookup& env) {
  std::vector<fs::path> folders;
  if (auto config_home = home_folder(env, "XDG_CONFIG_HOME", ".config")) folders.push_back(*config_home);
  for (auto& dir : folder_list(env("XDG_CONFIG_DIRS"), "/etc/xdg")) folders.push_back(dir);
  if (auto data_home = home_folder(env, "XDG_DATA_HOME", ".local/share"))
    folders.push_back(*data_home / "applications");
  for (auto& dir : folder_list(env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    folders.push_back(dir / "applications");
  }
  const auto desktops = desktop_names(env);
  std::vector<fs::path> lists;
  for (const auto& folder : folders) {
    for (const auto& desktop : desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
    lists.push_back(folder / "mimeapps.list");
  }
  return lists;
}

std::vector<std::string> default_handlers(std::string_view mimeapps_text, std::string_view key) {
  std::vector<std::string> ids;
  for (const auto& [k, value] : group_entries(mimeapps_text, "Default Applications")) {
    if (k != key) continue;
    for (auto id : split(value, ';')) {
      if (!base::trim_ascii(id).empty()) ids.emplace_back(base::trim_ascii(id));
    }
  }
  return ids;
}

std::optional<std::string> desktop_entry_exec(std::string_view entry_text) {
  std::optional<std::string> exec;
  for (const auto& [key, value] : group_entries(entry_text, "Desktop Entry")) {
    if (key == "Hidden" && value == "true") return std::nullopt;
    if (key == "Exec" && !exec) exec = std::string(value);
  }
  return exec;
}

std::optional<std::string> exec_program(std::string_view exec_line) {
  const std::string_view line = base::trim_ascii(exec_line);
  if (line.empty()) return std::nullopt;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return std::string(line.substr(1, close - 1));
  }
  const std::size_t end = line.find_first_of(" \t");
  return std::string(line.substr(0, end));
}

std::optional<fs::path> resolve_program(const std::string& word, const EnvLookup& env) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string::npos) {
    if (names_a_file(word)) return fs::path(word);
    return std::nullopt;
  }
  const std::string search_path = env("PATH").value_or("");
  for (auto dir : split(search_path, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / word;
    if (names_a_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<DefaultBrowser> find_default_browser(const EnvLookup& env) {
  for (const auto& list : mimeapps_lists(env)) {
    const auto text = platform::read_file(list);
    if (!text) continue;
    for (const auto& id : default_handlers(*text, kHttpsHandlerKey)) {
      const auto entry = find_entry(id, env);
      if (!entry) continue;  // a handler that is not installed: the next one is asked
      DefaultBrowser browser{id, std::nullopt};
      if (auto entry_text = platform::read_file(*entry)) {
        if (auto exec = desktop_entry_exec(*entry_text)) {
          if (auto word = exec_program(*exec)) browser.program = resolve_program(*word, env);
        }
      }
      return browser;
    }
  }
  return std::nullopt;
}

bool is_chromium_family(std::string_view desktop_id) {
  for (auto id : kChromiumFamily) {
    if (id == desktop_id) return true;
  }
  return false;
}

}  // namespace orvane::auth
