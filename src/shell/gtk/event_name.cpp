/*
 * Walks the name one character at a time, not byte by byte, so that letters of any script count.
 */
#include "shell/gtk/event_name.h"

#include <glib.h>

namespace orvane::shell::gtk {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  const char* end = nullptr;
  // The loop's GLib calls need valid UTF-8; a cut-off last character could lead them past the end.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end)) return false;
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!g_unichar_isalnum(c)) return false;
  }
  return true;
}

}  // namespace orvane::shell::gtk
