/*
 * Each sender here hands its arguments to the matching input call of the connection, in the same
 * order, and returns that call's result unchanged. Nothing is checked, scaled or stored on the
 * way, so ranges and units are settled by the mapping code before it calls.
 */
#include "stream/input/input_sink.h"

namespace orvane::stream::input {

SendResult ConnectionSink::key(std::int16_t virtual_key, std::uint8_t action, std::uint8_t modifiers) {
  return connection_.input_key(virtual_key, action, modifiers);
}

SendResult ConnectionSink::mouse_relative(std::int16_t dx, std::int16_t dy) {
  return connection_.input_mouse_relative(dx, dy);
}

SendResult ConnectionSink::mouse_absolute(std::int16_t x, std::int16_t y, std::int16_t reference_width,
                                          std::int16_t reference_height) {
  return connection_.input_mouse_absolute(x, y, reference_width, reference_height);
}

SendResult ConnectionSink::mouse_button(std::uint8_t action, std::uint8_t button) {
  return connection_.input_mouse_button(action, button);
}

// The result has to come back as it is: the wheel mapping tests it, and a failure here makes it
// send the same movement again through `wheel` in whole notches.
SendResult ConnectionSink::wheel_fine(std::int16_t amount) {
  return connection_.input_wheel_fine(amount);
}

SendResult ConnectionSink::hwheel_fine(std::int16_t amount) {
  return connection_.input_hwheel_fine(amount);
}

SendResult ConnectionSink::wheel(std::int8_t notches) {
  return connection_.input_wheel(notches);
}

SendResult ConnectionSink::hwheel(std::int8_t notches) {
  return connection_.input_hwheel(notches);
}

// `controller` is the index in `InputMapper::gamepads`, so the order of that vector decides which
// controller the host moves.
SendResult ConnectionSink::gamepad_state(std::uint8_t controller, std::uint16_t active_mask, std::uint32_t buttons,
                                         std::uint8_t left_trigger, std::uint8_t right_trigger, std::int16_t left_x,
                                         std::int16_t left_y, std::int16_t right_x, std::int16_t right_y) {
  return connection_.input_gamepad_state(controller, active_mask, buttons, left_trigger, right_trigger, left_x, left_y,
                                         right_x, right_y);
}

SendResult ConnectionSink::gamepad_arrival(std::uint8_t controller, std::uint16_t active_mask, std::uint8_t type,
                                           std::uint32_t supported_buttons, std::uint16_t capabilities) {
  return connection_.input_gamepad_arrival(controller, active_mask, type, supported_buttons, capabilities);
}

}  // namespace orvane::stream::input
