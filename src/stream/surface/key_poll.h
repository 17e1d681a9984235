#pragma once
// Notices the user typing while no key reaches the surface: the keyboard's pressed keys are read
// each tick, and keys that went down since the last read count as new presses. A burst of more
// than two new presses, older than half a second, with no key having reached the surface, is
// reported; reports come at most every 10 s.

#include <bitset>
#include <cstdint>
#include <optional>

namespace orvane::stream::surface {

// One bit per X keycode.
using PressedKeys = std::bitset<256>;

class KeyPoll {
 public:
  // `surface_keys` is the surface's running count of key-downs. Answers true when the burst is
  // to be reported now.
  bool poll(bool active, const PressedKeys& pressed, std::uint32_t surface_keys, std::uint64_t now_us);

 private:
  struct Burst {
    std::uint64_t started_us = 0;
    std::uint32_t presses = 0;
    std::uint32_t surface_keys_at_start = 0;
  };

  std::optional<PressedKeys> previous_;
  std::optional<Burst> burst_;
  std::optional<std::uint64_t> last_report_us_;
};

}  // namespace orvane::stream::surface
