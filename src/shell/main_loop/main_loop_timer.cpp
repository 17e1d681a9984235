/*
 * Wraps a C++ callable in a GLib timeout source, which calls it until it answers false and then
 * frees it.
 */
#include "shell/main_loop/main_loop_timer.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace orvane::shell {
namespace {

gboolean run_step(gpointer data) {
  return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void drop_step(gpointer data) {
  delete static_cast<std::function<bool()>*>(data);
}

}  // namespace

void repeat_on_default_context(std::chrono::milliseconds period, std::function<bool()> step) {
  // Raises zero and negative periods to 1 ms, as -1 cast to unsigned would wait for weeks.
  const auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(period.count(), 1));
  GSource* source = g_timeout_source_new(interval);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns this heap copy and deletes it through drop_step.
  g_source_set_callback(source, run_step, new std::function<bool()>(std::move(step)), drop_step);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace orvane::shell
