/*
 * Passes arrivals and removals by instance id to the one set of open controllers that the id list
 * and both rumble calls also use.
 */
#include "stream/presenter/surface_gamepads.h"

#include "logging/log.h"

namespace orvane::stream::presenter {

void SurfaceGamepads::on_added(std::uint32_t instance_id) {
  if (auto opened = open_.open(instance_id); !opened) {
    logging::warn("stream.presenter", "kumanda açılamadı (" + std::to_string(instance_id) + "): " + opened.error());
  }
}

void SurfaceGamepads::on_removed(std::uint32_t instance_id) {
  open_.close(instance_id);
}

}  // namespace orvane::stream::presenter
