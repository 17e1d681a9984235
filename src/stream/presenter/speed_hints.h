#pragma once
// How far the host's pointer moves for one screen pixel of relative mouse motion: as far as the
// shown picture makes it look, so a 1920-pixel-wide picture shown 1280 pixels wide moves the host's
// pointer 1.5 pixels per pixel. ORVANE_MOUSE_RAW (set to anything, also empty) asks for the motion
// without the system's acceleration and with the scale 1.0.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::stream::presenter {

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MouseSpeedHints {
  bool system_acceleration = true;
  double scale = 1.0;
  std::string scale_text;  // four digits after the point, as SDL takes it
  std::string log_line;
};

// Whether ORVANE_MOUSE_RAW is set; read at every call.
bool mouse_raw_requested();

// The hints for a frame texture of texture_width x texture_height shown on an output of the given
// size (none when the renderer could not tell it); a texture side of 0 means no picture yet.
MouseSpeedHints mouse_speed_hints(bool raw, std::optional<OutputSize> output, std::uint32_t texture_width,
                                  std::uint32_t texture_height);

}  // namespace orvane::stream::presenter
