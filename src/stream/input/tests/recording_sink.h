/*
 * Gives the input tests a sink whose calls can be compared as plain text. Every override turns its
 * arguments into a call name and a list of numbers and hands them to note(), the one place that
 * records, refuses or accepts. A test names the kinds to refuse before it sends, then compares the
 * accepted sends or all attempts. The lists grow until the test clears them, and no lock guards
 * them.
 */
#pragma once
// An input sink that writes down every send as one short text ("wheel_fine 120") and refuses the
// kinds a test names, as a host or a full queue would.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "stream/input/input_sink.h"

namespace orvane::stream::input::testing {

class RecordingSink final : public InputSink {
 public:
  using Error = halvex::stream::StreamError;

  std::vector<std::string> sent;        // accepted sends, in order
  std::vector<std::string> attempted;   // every send, also the refused ones
  std::set<std::string> refused_kinds;  // "wheel_fine", "hwheel", ...

  SendResult key(std::int16_t vk, std::uint8_t action, std::uint8_t modifiers) override {
    return note("key", {vk, action, modifiers});
  }
  SendResult mouse_relative(std::int16_t dx, std::int16_t dy) override { return note("mouse_relative", {dx, dy}); }
  SendResult mouse_absolute(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) override {
    return note("mouse_absolute", {x, y, w, h});
  }
  SendResult mouse_button(std::uint8_t action, std::uint8_t button) override {
    return note("mouse_button", {action, button});
  }
  SendResult wheel_fine(std::int16_t amount) override { return note("wheel_fine", {amount}); }
  SendResult hwheel_fine(std::int16_t amount) override { return note("hwheel_fine", {amount}); }
  SendResult wheel(std::int8_t notches) override { return note("wheel", {notches}); }
  SendResult hwheel(std::int8_t notches) override { return note("hwheel", {notches}); }
  SendResult gamepad_state(std::uint8_t controller, std::uint16_t mask, std::uint32_t buttons, std::uint8_t lt,
                           std::uint8_t rt, std::int16_t lx, std::int16_t ly, std::int16_t rx,
                           std::int16_t ry) override {
    // Mask and buttons are labelled and in hex, so they go into the call text; the rest follows as
    // plain decimals.
    return note("gamepad_state " + std::to_string(controller) + " mask=" + hex(mask) + " buttons=" + hex(buttons),
                {lt, rt, lx, ly, rx, ry});
  }
  SendResult gamepad_arrival(std::uint8_t controller, std::uint16_t mask, std::uint8_t type, std::uint32_t buttons,
                             std::uint16_t capabilities) override {
    // The text puts the buttons before the type, unlike the parameters: "buttons=0x3FF7FF 0 3"
    // ends with type 0 and capabilities 3.
    return note("gamepad_arrival " + std::to_string(controller) + " mask=" + hex(mask) + " buttons=" + hex(buttons),
                {type, capabilities});
  }

 private:
  static std::string hex(std::uint32_t value) {
    // Room enough for the longest result: "0x", eight digits and the end mark take 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
  }
  // The kind is the first word of the call's text.
  SendResult note(const std::string& call, std::initializer_list<std::int64_t> values) {
    // Cut at the first space, so a gamepad call with its labels is still refused by
    // "gamepad_state" alone. A call without a space is its own kind.
    const std::string kind = call.substr(0, call.find(' '));
    std::string text = call;
    for (auto v : values) text += " " + std::to_string(v);
    // Noted before the refusal is checked, so that attempted also shows the refused sends.
    attempted.push_back(text);
    if (refused_kinds.count(kind) != 0) return base::unexpected(Error::of(Error::Kind::NotSupportedOnHost));
    sent.push_back(text);
    return {};
  }
};

}  // namespace orvane::stream::input::testing
