/*
 * Derives the per-user folders from the environment on each call; nothing is created or checked on
 * disk. Both data folders share one base, so XDG_DATA_HOME=/d gives /d/Orvane and
 * /d/com.orvane.desktop.
 */
#include "platform/data_dirs.h"

#include <cstdlib>

#include "platform/runtime_dir.h"

namespace orvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too, its first character being the terminator, so it counts as
  // unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute; none without either.
std::optional<std::filesystem::path> xdg_data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> orvane_data_dir() {
  auto base = xdg_data_home();
  if (!base) return std::nullopt;
  return *base / "Orvane";
}

std::optional<std::filesystem::path> app_data_dir() {
  auto base = xdg_data_home();
  if (!base) return std::nullopt;
  return *base / "com.orvane.desktop";
}

std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

}  // namespace orvane::platform
