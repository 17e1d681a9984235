#pragma once
// The steps of finding the default browser: the mimeapps.list files, their https handler, its
// desktop entry and the program of that entry's Exec line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/default_browser.h"

namespace orvane::auth {

struct DefaultBrowser {
  std::string desktop_id;                        // "chromium.desktop"
  std::optional<std::filesystem::path> program;  // none when the Exec line names no usable program
};

// The mimeapps.list files in the order they are consulted (desktop-specific lists before the plain
// one in each folder).
std::vector<std::filesystem::path> mimeapps_lists(const EnvLookup& env);

// The desktop ids listed for the key in the [Default Applications] group of one mimeapps.list text.
std::vector<std::string> default_handlers(std::string_view mimeapps_text, std::string_view key);

// The Exec value of a desktop entry's [Desktop Entry] group; none when absent or the entry is hidden.
std::optional<std::string> desktop_entry_exec(std::string_view entry_text);

// The program word of an Exec line: the text between its first double quote and the next (none when
// that quote is missing or the path is empty), else its first white-space-separated word.
std::optional<std::string> exec_program(std::string_view exec_line);

// A program word as a file to run: a word with "/" must name an existing file that is not a folder;
// a bare name is looked up on PATH (executable files only).
std::optional<std::filesystem::path> resolve_program(const std::string& word, const EnvLookup& env);

// The first listed https handler whose desktop entry exists; none when no list names one.
std::optional<DefaultBrowser> find_default_browser(const EnvLookup& env);

// Whether the desktop id is one of the Chromium-family browsers that open an app window.
bool is_chromium_family(std::string_view desktop_id);

}  // namespace orvane::auth
