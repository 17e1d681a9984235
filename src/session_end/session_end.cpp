#include "session_end/session_end.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "base/process_end.h"
#include "logging/log.h"
#include "reporting/run_marker.h"

namespace orvane::session_end {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::session_end";

[[noreturn]] void end_now(const char* cause) {
  logging::info(kTarget, "masaüstü oturumu kapanıyor — uygulama temiz kapanıyor", {{"cause", cause}});
  reporting::clear_run_marker();
  base::end_at_once(0);
}

// Runs on the main loop, not in the signal handler, so logging and file work are safe here.
gboolean on_session_signal(gpointer cause) {
  end_now(static_cast<const char*>(cause));
}

// Xlib calls this once the connection to the X server is lost; it must not return.
int on_display_lost(Display*) {
  end_now("display");
}

}  // namespace

void install_session_end_hook(shell::Window&) {
  g_unix_signal_add(SIGTERM, on_session_signal, const_cast<char*>("SIGTERM"));
  g_unix_signal_add(SIGHUP, on_session_signal, const_cast<char*>("SIGHUP"));
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    logging::warn(kTarget, "oturum kapanışı kancası: X ekranı yok; ekran kaybı izlenmiyor");
    return;
  }
  // Replaces the toolkit's own handler, which would end the program with a failure code.
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace orvane::session_end
