#pragma once
// GTK, WebKit, GIO, libsoup and libsecret log through GLib, whose own writer prints each record
// straight to standard error, coloured on a terminal, and never into the log file. The program
// takes that writer over once, right after its logging is open, so that each record becomes an
// event of the program's log under the target "glib::" and the record's domain ("glib::Gtk";
// "glib::default" for a record without one):
// errors and criticals as errors, warnings as warnings, messages and infos as info, debug as debug.
// The filter, the log file and the report layer then treat it as any other event.

namespace orvane::logging {

// Once per process; later calls change nothing.
void forward_glib_records();

}  // namespace orvane::logging
