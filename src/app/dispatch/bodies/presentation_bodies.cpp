/*
 * Translates the page's presentation commands into calls on the process's one presenter, and into
 * the process-wide overlay and input scope. The class stores nothing, so whatever lasts between
 * two commands is held by those. The call context is used for finding the monitor when full screen
 * begins.
 */
#include "app/dispatch/bodies/presentation_bodies.h"

#include <string>

#include "app/dispatch/overlay_slot.h"
#include "app/dispatch/process_values.h"
#include "stream/hold/fullscreen_hold.h"
#include "stream/presenter/presenter_service.h"

namespace orvane::dispatch {
namespace {

using stream::presenter::presenter_service;

// The centre of the monitor holding the calling window, when the shell can tell.
std::optional<stream::hold::DesktopPoint> monitor_centre_of(const CallContext& ctx) {
  if (!ctx.window) return std::nullopt;
  auto area = ctx.window->monitor_work_area();
  // No calling window and no readable work area both yield an empty point, which is passed on
  // instead of failing the command.
  if (!area.has_value()) return std::nullopt;
  return stream::hold::monitor_centre(area->x, area->y, area->width, area->height);
}

class PresentationBodies final : public PresentationCommands {
 public:
  CommandResult<void> place_surface(const CallContext&, const SurfaceRect& rect, bool visible) override {
    auto placed = presenter_service().place_surface(
        stream::surface::SurfaceRect{rect.x, rect.y, rect.width, rect.height}, visible);
    if (!placed) return base::unexpected(placed.error());
    return {};
  }
  CommandResult<void> hide_surface(const CallContext&, const std::optional<std::string>& reason,
                                   std::optional<bool> covered) override {
    // A page that leaves out `covered` is taken to have said false.
    presenter_service().hide_surface(reason, covered.value_or(false));
    return {};
  }
  CommandResult<bool> set_fullscreen(const CallContext& ctx, bool active) override {
    // The monitor is looked up on entering; on leaving, no point is given.
    return presenter_service().set_fullscreen(active, active ? monitor_centre_of(ctx) : std::nullopt);
  }
  CommandResult<bool> hold_fullscreen(const CallContext&) override { return presenter_service().hold_fullscreen(); }
  CommandResult<void> set_overlay(const CallContext&, std::optional<Overlay> overlay) override {
    // The qualification is needed: inside this class the bare name would find this method instead
    // of the free function.
    dispatch::set_overlay(std::move(overlay));
    return {};
  }
  CommandResult<void> set_input_scope(const CallContext&, const std::string& scope) override {
    set_input_scope_from_page(scope);
    return {};
  }
  // The surface is placed again only when the page says so; nothing is remembered for window events.
  void replace_surface_on_window_event(const CallContext&) override {}
};

}  // namespace

std::shared_ptr<PresentationCommands> make_presentation_commands() {
  return std::make_shared<PresentationBodies>();
}

}  // namespace orvane::dispatch
