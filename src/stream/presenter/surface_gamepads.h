#pragma once
// The controllers a surface has open: opened on their arrival, closed on their removal, whether or
// not a stream is live, and the motors the host's rumble reaches. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "sdl/sdl_gamepad.h"
#include "stream/input/rumble_delivery.h"

namespace orvane::stream::presenter {

class SurfaceGamepads final : public input::GamepadMotors {
 public:
  // A controller that cannot be opened is logged and stays unknown to this surface.
  void on_added(std::uint32_t instance_id);
  void on_removed(std::uint32_t instance_id);

  std::vector<std::uint32_t> open_ids() const override { return open_.ids(); }
  bool any_open() const { return !open_.empty(); }
  base::Expected<void, std::string> rumble(std::uint32_t id, std::uint16_t low, std::uint16_t high,
                                           std::uint32_t duration_ms) override {
    return open_.rumble(id, low, high, duration_ms);
  }
  base::Expected<void, std::string> rumble_triggers(std::uint32_t id, std::uint16_t left, std::uint16_t right,
                                                    std::uint32_t duration_ms) override {
    return open_.rumble_triggers(id, left, right, duration_ms);
  }

 private:
  sdl::OpenGamepads open_;
};

}  // namespace orvane::stream::presenter
