#include "stream/input/mouse_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::stream::input {
namespace {

// Rounded half away from zero and limited to a signed 16-bit value; not a number gives 0.
std::int16_t round_to_i16(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  return static_cast<std::int16_t>(std::clamp(rounded, double(std::numeric_limits<std::int16_t>::min()),
                                              double(std::numeric_limits<std::int16_t>::max())));
}

SendResult send_motion(const InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  if (mapper.relative_pointer) {
    return sink.mouse_relative(round_to_i16(event.relative_x), round_to_i16(event.relative_y));
  }
  // Positions inside the picture, so the black bars map to its nearest edge.
  const double width = mapper.picture_width;
  const double height = mapper.picture_height;
  const double x = std::clamp(double(event.x) - double(mapper.picture_origin_x), 0.0, width - 1);
  const double y = std::clamp(double(event.y) - double(mapper.picture_origin_y), 0.0, height - 1);
  return sink.mouse_absolute(round_to_i16(x), round_to_i16(y), static_cast<std::int16_t>(mapper.picture_width),
                             static_cast<std::int16_t>(mapper.picture_height));
}

bool is_host_button(std::uint8_t button) {
  return button >= 1 && button <= 5;
}

SendResult send_button(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  const std::uint8_t button = event.button;
  if (!is_host_button(button)) return {};
  auto& held = mapper.pressed_buttons;
  if (event.kind == sdl::EventKind::MouseDown) {
    if (std::find(held.begin(), held.end(), button) == held.end()) held.push_back(button);
    return sink.mouse_button(kMouseButtonPress, button);
  }
  // A release goes out even for a press the host never saw: a stuck button costs more than a spare release.
  held.erase(std::remove(held.begin(), held.end(), button), held.end());
  return sink.mouse_button(kMouseButtonRelease, button);
}

std::int16_t fine_amount(float amount) {
  const double fine = double(amount) * kWheelFineUnit;
  if (std::isnan(fine)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(fine, double(std::numeric_limits<std::int16_t>::min()),
                                                         double(std::numeric_limits<std::int16_t>::max()))));
}

std::int8_t notch_amount(float amount) {
  if (std::isnan(amount)) return 0;
  return static_cast<std::int8_t>(
      std::clamp(std::round(double(amount)), double(-kWheelNotchLimit), double(kWheelNotchLimit)));
}

// One axis of the wheel: the fine form, and the notch form when the host refuses the fine one. The
// fine form's error is not the event's: only the fallback's is.
template <typename Fine, typename Notch>
SendResult send_wheel_axis(float amount, Fine fine, Notch notch) {
  if (fine(fine_amount(amount))) return {};
  return notch(notch_amount(amount));
}

// Not a number counts as a movement: its fine amount is 0 and sends nothing.
bool moved(float amount) {
  return amount != 0.0f;
}

SendResult send_wheel(InputSink& sink, const sdl::InputEvent& event) {
  if (moved(event.wheel_y)) {
    auto vertical = send_wheel_axis(
        event.wheel_y, [&](std::int16_t a) { return sink.wheel_fine(a); },
        [&](std::int8_t n) { return sink.wheel(n); });
    if (!vertical) return vertical;
  }
  if (moved(event.wheel_x)) {
    return send_wheel_axis(
        event.wheel_x, [&](std::int16_t a) { return sink.hwheel_fine(a); },
        [&](std::int8_t n) { return sink.hwheel(n); });
  }
  return {};
}

}  // namespace

SendResult send_mouse_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  if (mapper.scope != InputScope::Full) return {};
  switch (event.kind) {
    case sdl::EventKind::MouseMotion: return send_motion(mapper, sink, event);
    case sdl::EventKind::MouseDown:
    case sdl::EventKind::MouseUp: return send_button(mapper, sink, event);
    case sdl::EventKind::MouseWheel: return send_wheel(sink, event);
    default: return {};
  }
}

void release_mouse_buttons(InputMapper& mapper, InputSink& sink) {
  for (const std::uint8_t button : mapper.pressed_buttons) (void)sink.mouse_button(kMouseButtonRelease, button);
  mapper.pressed_buttons.clear();
}

}  // namespace orvane::stream::input
