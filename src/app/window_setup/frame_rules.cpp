#include "app/window_setup/frame_rules.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include <glib.h>

#include "app/window_setup/frame_removal.h"
#include "base/unicode_space.h"

namespace orvane::window_setup {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

namespace {

// The value of a variable that is read as text; one that is not UTF-8 counts as unset.
std::optional<std::string> text_of(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (value && !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) return std::nullopt;
  return value;
}

}  // namespace

bool should_remove_frame(const EnvLookup& env) {
  if (auto asked = text_of(env, "ORVANE_DECORATIONS")) return base::trim_unicode_space(*asked) == "0";
  // The session type must equal "wayland", which bytes that are not UTF-8 never do; the others
  // only have to be set.
  const auto session = env("XDG_SESSION_TYPE");
  const bool wayland = (session && *session == "wayland") || env("WAYLAND_DISPLAY").has_value();
  if (!wayland) return false;
  for (const char* socket : {"HYPRLAND_INSTANCE_SIGNATURE", "SWAYSOCK", "NIRI_SOCKET"}) {
    if (env(socket)) return true;
  }
  static constexpr std::array<std::string_view, 6> tiling = {"sway", "niri", "hyprland", "river", "dwl", "mango"};
  const std::string desktops = text_of(env, "XDG_CURRENT_DESKTOP").value_or("");
  std::size_t start = 0;
  while (start <= desktops.size()) {
    auto end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    std::string part(base::trim_unicode_space(std::string_view(desktops).substr(start, end - start)));
    for (auto& c : part) c = static_cast<char>(g_ascii_tolower(c));
    for (auto name : tiling) {
      if (part == name) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace orvane::window_setup
