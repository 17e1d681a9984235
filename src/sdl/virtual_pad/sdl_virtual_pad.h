#pragma once
// For tests only: a game controller made of SDL's virtual joystick, with the standard controller
// layout, whose buttons and axes a test sets and which remembers the rumble it was asked for.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.h"

namespace orvane::sdl {

struct RumbleSeen {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  std::uint32_t count = 0;  // calls of the device's rumble so far
};

struct VirtualPadDevice;

class VirtualPad {
 public:
  // Attaches a new virtual controller (starting SDL's controller subsystem when needed); the
  // error is SDL's text.
  static base::Expected<std::unique_ptr<VirtualPad>, std::string> attach();
  ~VirtualPad();  // detaches it
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  std::uint32_t instance_id() const { return instance_id_; }
  // Button and axis numbers in SDL's game-controller order; SDL reports the change at its next event pump.
  base::Expected<void, std::string> set_button(int button, bool pressed);
  base::Expected<void, std::string> set_axis(int axis, std::int16_t value);
  RumbleSeen rumble() const;
  RumbleSeen trigger_rumble() const;
  // Whether the program has it open as a game controller.
  bool opened_as_controller() const;

 private:
  VirtualPad(std::unique_ptr<VirtualPadDevice> device, void* joystick, std::uint32_t instance_id);
  std::unique_ptr<VirtualPadDevice> device_;
  void* joystick_;  // SDL_Joystick*, kept open so the virtual state can be set
  std::uint32_t instance_id_;
};

}  // namespace orvane::sdl
