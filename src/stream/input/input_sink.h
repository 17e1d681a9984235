/*
 * Separates what is sent from where it goes: the mapping code works against the abstract
 * `InputSink`, and `ConnectionSink` passes the calls on to a live stream connection. A sink is
 * made for a short stretch of work while the connection's lock is held, used for the sends of that
 * stretch, and dropped before the lock is released.
 */
#pragma once
// Where input for the host goes: the live connection's senders behind an interface, so that the
// keyboard, mouse and controller mapping can be tested against a recording sink.

#include <cstdint>

#include "stream/bindings/connection.hpp"

namespace orvane::stream::input {

using SendResult = halvex::stream::SendResult;

class InputSink {
 public:
  virtual ~InputSink() = default;
  // `virtual_key` is a Windows code, `action` is `kKeyDown` or `kKeyUp`, and `modifiers` is the
  // host's byte of `kHost...` bits, not SDL's modifier state.
  virtual SendResult key(std::int16_t virtual_key, std::uint8_t action, std::uint8_t modifiers) = 0;
  virtual SendResult mouse_relative(std::int16_t dx, std::int16_t dy) = 0;
  // The position is relative to the reference size: x 960 with a reference width of 1920 is the
  // middle of the picture.
  virtual SendResult mouse_absolute(std::int16_t x, std::int16_t y, std::int16_t reference_width,
                                    std::int16_t reference_height) = 0;
  virtual SendResult mouse_button(std::uint8_t action, std::uint8_t button) = 0;
  // Fine amounts count 120 to a notch, so half a notch is 60; the plain `wheel` form takes whole
  // notches and cannot express it.
  virtual SendResult wheel_fine(std::int16_t amount) = 0;
  virtual SendResult hwheel_fine(std::int16_t amount) = 0;
  virtual SendResult wheel(std::int8_t notches) = 0;
  virtual SendResult hwheel(std::int8_t notches) = 0;
  virtual SendResult gamepad_state(std::uint8_t controller, std::uint16_t active_mask, std::uint32_t buttons,
                                   std::uint8_t left_trigger, std::uint8_t right_trigger, std::int16_t left_x,
                                   std::int16_t left_y, std::int16_t right_x, std::int16_t right_y) = 0;
  virtual SendResult gamepad_arrival(std::uint8_t controller, std::uint16_t active_mask, std::uint8_t type,
                                     std::uint32_t supported_buttons, std::uint16_t capabilities) = 0;
};

// The senders of one live connection; the caller holds the connection's lock while it is used.
class ConnectionSink final : public InputSink {
 public:
  // Binds without copying, so the connection must outlive the sink.
  explicit ConnectionSink(const halvex::stream::StreamConnection& connection) : connection_(connection) {}
  SendResult key(std::int16_t virtual_key, std::uint8_t action, std::uint8_t modifiers) override;
  SendResult mouse_relative(std::int16_t dx, std::int16_t dy) override;
  SendResult mouse_absolute(std::int16_t x, std::int16_t y, std::int16_t reference_width,
                            std::int16_t reference_height) override;
  SendResult mouse_button(std::uint8_t action, std::uint8_t button) override;
  SendResult wheel_fine(std::int16_t amount) override;
  SendResult hwheel_fine(std::int16_t amount) override;
  SendResult wheel(std::int8_t notches) override;
  SendResult hwheel(std::int8_t notches) override;
  SendResult gamepad_state(std::uint8_t controller, std::uint16_t active_mask, std::uint32_t buttons,
                           std::uint8_t left_trigger, std::uint8_t right_trigger, std::int16_t left_x,
                           std::int16_t left_y, std::int16_t right_x, std::int16_t right_y) override;
  SendResult gamepad_arrival(std::uint8_t controller, std::uint16_t active_mask, std::uint8_t type,
                             std::uint32_t supported_buttons, std::uint16_t capabilities) override;

 private:
  // Not owned. `release_pressed_keys_locked` shows the pattern: lock, test that the connection
  // exists, then build the sink on it.
  const halvex::stream::StreamConnection& connection_;
};

}  // namespace orvane::stream::input
