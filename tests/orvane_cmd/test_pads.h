#pragma once
// orvane-cmd's virtual game controllers, for the input tests: commands that attach, set, detach a
// controller and read back the rumble it received. They exist only in this test program.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.h"
#include "sdl/virtual_pad/sdl_virtual_pad.h"

namespace orvane::cmd {

class TestPads {
 public:
  // Main thread. Whether the command is one of these ("test_pad_attach", "test_pad_set",
  // "test_pad_detach", "test_pad_rumble"); when it is, its answer.
  std::optional<dispatch::Answer> run(const dispatch::Invocation& call);

 private:
  dispatch::Answer attach();
  dispatch::Answer set(const nlohmann::json& args);
  dispatch::Answer detach(const nlohmann::json& args);
  dispatch::Answer rumble(const nlohmann::json& args) const;
  sdl::VirtualPad* pad(const nlohmann::json& args) const;

  std::map<std::uint32_t, std::unique_ptr<sdl::VirtualPad>> pads_;  // by joystick instance id
};

}  // namespace orvane::cmd
