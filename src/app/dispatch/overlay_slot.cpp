/*
 * Keeps the process's one overlay behind a mutex. A reader copies generation and pointer under the
 * same lock, so the two belong together.
 */
#include "app/dispatch/overlay_slot.h"

#include <mutex>

#include "app/dispatch/log.h"

namespace orvane::dispatch {

namespace {

struct Slot {
  std::mutex mutex;
  OverlaySnapshot current;
};

Slot& overlay_slot() {
  static Slot slot;
  return slot;
}

}  // namespace

void set_overlay(std::optional<Overlay> overlay) {
  const char* what = "kaldırıldı";
  // Picked here because the overlay is moved from further down.
  if (overlay) what = overlay->dismissable ? "kondu (kapatılabilir)" : "kondu (kapatılamaz)";
  {
    auto& slot = overlay_slot();
    std::lock_guard lock(slot.mutex);
    slot.current.generation += 1;
    slot.current.overlay = overlay ? std::make_shared<const Overlay>(std::move(*overlay)) : nullptr;
  }
  log::debug("stream.presenter", std::string("bindirme: ") + what);
}

OverlaySnapshot current_overlay() {
  auto& slot = overlay_slot();
  std::lock_guard lock(slot.mutex);
  // The copy shares ownership, so its pixels outlive a later set_overlay.
  return slot.current;
}

}  // namespace orvane::dispatch
