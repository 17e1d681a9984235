/*
 * Gathers figures from the presenter, the frame slot and the main window into one JSON object.
 */
#include "presenter_probe.h"

#include "main_window.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/presenter/presenter_service.h"

namespace orvane::cmd {

nlohmann::json presenter_probe() {
  auto& service = stream::presenter::presenter_service();
  stream::surface::SurfaceWindow* surface = service.surface_window();
  // Events are taken before the surface is read below; without a surface the key count is 0 and
  // the focus false.
  if (surface != nullptr) surface->take_events();
  return nlohmann::json{{"presented", service.presented_count()},
                        {"superseded", stream::latest_frame_slot().superseded_count()},
                        {"surfaceKeyDowns", surface != nullptr ? surface->key_down_count() : 0},
                        {"surfaceFocused", surface != nullptr && surface->has_focus()},
                        {"mainWindowKeys", main_window_key_presses()}};
}

}  // namespace orvane::cmd
