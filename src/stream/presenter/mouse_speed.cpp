/*
 * Turns the renderer's current output size, the texture size and the raw-mouse request into hints,
 * then applies them through SDL and logs the line that came with them.
 */
#include "stream/presenter/mouse_speed.h"

#include <optional>

#include "logging/log.h"
#include "sdl/sdl_mouse_speed.h"
#include "stream/presenter/speed_hints.h"

namespace orvane::stream::presenter {

void apply_mouse_speed_hints(const sdl::Renderer& renderer, std::uint32_t texture_width, std::uint32_t texture_height) {
  const bool raw = mouse_raw_requested();
  int width = 0;
  int height = 0;
  renderer.output_size(width, height);
  std::optional<OutputSize> output;
  // A zero or negative side leaves the size empty, so a negative int is never cast to a huge
  // unsigned one.
  if (width > 0 && height > 0) output = OutputSize{std::uint32_t(width), std::uint32_t(height)};
  const MouseSpeedHints hints = mouse_speed_hints(raw, output, texture_width, texture_height);
  sdl::set_relative_mouse_speed(hints.system_acceleration, hints.scale_text);
  logging::info("stream.presenter", hints.log_line);
}

}  // namespace orvane::stream::presenter
