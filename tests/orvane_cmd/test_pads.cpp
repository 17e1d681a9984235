/*
 * Runs the virtual controller commands of the test program: each call is matched by command name,
 * carried out on a pad and turned into an answer. The pads live in one map keyed by joystick
 * instance id; attaching adds an entry and hands its id back, and the other commands must name
 * that id to find their pad. Bad arguments become refusals with a text, not exceptions, wherever
 * they are checked here.
 */
#include "test_pads.h"

#include <utility>

namespace orvane::cmd {
namespace {

dispatch::Answer ok(nlohmann::ordered_json value) {
  return dispatch::Answer{true, std::move(value), {}};
}

dispatch::Answer refused(std::string error) {
  return dispatch::Answer{false, nullptr, std::move(error)};
}

}  // namespace

std::optional<dispatch::Answer> TestPads::run(const dispatch::Invocation& call) {
  const nlohmann::json& args = call.args;
  if (call.command == "test_pad_attach") return attach();
  if (call.command == "test_pad_set") return set(args);
  if (call.command == "test_pad_detach") return detach(args);
  if (call.command == "test_pad_rumble") return rumble(args);
  return std::nullopt;
}

// Null stands for arguments that are not an object, an id that is missing or not an unsigned
// number, and an id with no pad, so callers give one refusal for all of these. The map keeps
// ownership; the pointer is good only until that entry is erased.
sdl::VirtualPad* TestPads::pad(const nlohmann::json& args) const {
  if (!args.is_object() || !args.contains("instanceId") || !args["instanceId"].is_number_unsigned()) return nullptr;
  auto it = pads_.find(args["instanceId"].get<std::uint32_t>());
  return it == pads_.end() ? nullptr : it->second.get();
}

dispatch::Answer TestPads::attach() {
  auto attached = sdl::VirtualPad::attach();
  if (!attached) return refused(attached.error());
  // The id is read before the move, which leaves the source pointer empty.
  const std::uint32_t id = (*attached)->instance_id();
  pads_[id] = std::move(*attached);
  return ok({{"instanceId", id}});
}

// {"instanceId", "button", "pressed"} or {"instanceId", "axis", "value"}.
dispatch::Answer TestPads::set(const nlohmann::json& args) {
  sdl::VirtualPad* target = pad(args);
  if (target == nullptr) return refused("no such controller");
  // Starts out as the refusal, so arguments that match neither pair below fall through to it. When
  // both pairs are given, the button wins.
  base::Expected<void, std::string> done = base::unexpected(std::string("give button and pressed, or axis and value"));
  if (args.contains("button") && args["button"].is_number_integer() && args.contains("pressed") &&
      args["pressed"].is_boolean()) {
    done = target->set_button(args["button"].get<int>(), args["pressed"].get<bool>());
  } else if (args.contains("axis") && args["axis"].is_number_integer() && args.contains("value") &&
             args["value"].is_number_integer()) {
    const int value = args["value"].get<int>();
    // Checked before the cast to 16 bits, which would turn 32768 into -32768.
    if (value < -32768 || value > 32767) return refused("axis value out of range");
    done = target->set_axis(args["axis"].get<int>(), static_cast<std::int16_t>(value));
  }
  if (!done) return refused(done.error());
  return ok(nullptr);
}

dispatch::Answer TestPads::detach(const nlohmann::json& args) {
  sdl::VirtualPad* target = pad(args);
  if (target == nullptr) return refused("no such controller");
  // Erasing the entry destroys the pad, so `target` must not be used after this.
  pads_.erase(target->instance_id());
  return ok(nullptr);
}

dispatch::Answer TestPads::rumble(const nlohmann::json& args) const {
  const sdl::VirtualPad* target = pad(args);
  if (target == nullptr) return refused("no such controller");
  const sdl::RumbleSeen motors = target->rumble();
  const sdl::RumbleSeen triggers = target->trigger_rumble();
  return ok({{"low", motors.low},
             {"high", motors.high},
             {"calls", motors.count},
             {"left", triggers.low},
             {"right", triggers.high},
             {"triggerCalls", triggers.count}});
}

}  // namespace orvane::cmd
