/*
 * Works out how fast the relative mouse should move over the drawn picture, and words the result
 * for the log.
 */
#include "stream/presenter/speed_hints.h"

#include <cstdio>
#include <cstdlib>

#include "stream/presenter/picture_layout.h"

namespace orvane::stream::presenter {
namespace {

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

bool mouse_raw_requested() {
  // Only the variable's presence counts: an empty value or "0" also turns raw mode on.
  return std::getenv("ORVANE_MOUSE_RAW") != nullptr;
}

MouseSpeedHints mouse_speed_hints(bool raw, std::optional<OutputSize> output, std::uint32_t texture_width,
                                  std::uint32_t texture_height) {
  MouseSpeedHints hints;
  hints.system_acceleration = !raw;
  // In raw mode, without an output or with a zero texture side, the scale keeps its default.
  if (!raw && output && texture_width != 0 && texture_height != 0) {
    // The drawn width is the letterboxed one, the same the picture gets on screen.
    if (auto drawn = letterbox(output->width, output->height, texture_width, texture_height)) {
      // A 1920-wide texture drawn 1280 wide gives 1.5, written "1.5000" in scale_text and "1.500"
      // in the log line.
      hints.scale = double(texture_width) / double(drawn->width);
    }
  }
  hints.scale_text = fixed(hints.scale, 4);
  hints.log_line = "bağıl fare: sistem ivmesi " + std::string(raw ? "kapalı (ham)" : "açık") + ", ölçek " +
                   fixed(hints.scale, 3) + " (yayın " + std::to_string(texture_width) + "x" +
                   std::to_string(texture_height) + ")";
  return hints;
}

}  // namespace orvane::stream::presenter
