#pragma once
// The input state of one surface: what the SDL events of each pump turn into for the host. The
// keyboard, mouse and controller mapping fill it in; today it only counts the events it is given,
// so the pump's order (events first, then drawing) is already in place.

#include <cstdint>

namespace orvane::stream::presenter {

class InputMapper {
 public:
  explicit InputMapper(bool fullscreen) : fullscreen_(fullscreen) {}
  void take_events(int count) { events_seen_ += static_cast<std::uint64_t>(count); }
  bool fullscreen() const { return fullscreen_; }
  std::uint64_t events_seen() const { return events_seen_; }

 private:
  bool fullscreen_;
  std::uint64_t events_seen_ = 0;
};

}  // namespace orvane::stream::presenter
