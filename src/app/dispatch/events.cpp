/*
 * Gates what the native side sends to the page: emit checks the event name first and hands the
 * payload to the shell only if the name passes.
 */
#include "app/dispatch/events.h"

#include <glib.h>

namespace orvane::dispatch::events {

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  // Must come before the loop, because g_utf8_get_char and g_utf8_next_char assume valid UTF-8.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    gunichar c = g_utf8_get_char(p);
    if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

shell::ShellResult<void> emit(shell::AppHandle& app, std::string_view name, const nlohmann::json& payload) {
  if (!valid_name(name)) {
    return base::unexpected(shell::ShellError{"geçersiz olay adı: " + std::string(name)});
  }
  return app.emit(name, payload);
}

}  // namespace orvane::dispatch::events
