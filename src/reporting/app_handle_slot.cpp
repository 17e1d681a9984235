/*
 * Holds the first application handle it is given and sends report announcements through it.
 */
#include "reporting/app_handle_slot.h"

#include <mutex>

namespace orvane::reporting {
namespace {

std::mutex g_slot_mutex;
std::shared_ptr<shell::AppHandle> g_slot;

// Returns a copy, so emit runs outside the lock and the handle outlives the call.
std::shared_ptr<shell::AppHandle> kept_app_handle() {
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  return g_slot;
}

}  // namespace

void keep_app_handle(std::shared_ptr<shell::AppHandle> app) {
  std::lock_guard<std::mutex> lock(g_slot_mutex);
  if (!g_slot) g_slot = std::move(app);
}

void notify_report_queued() {
  if (auto app = kept_app_handle()) (void)app->emit("client-report-queued", nullptr);
}

}  // namespace orvane::reporting
