#pragma once

namespace orvane::stream::input {

// The physical keyboard's modifier keys, asked at the moment of a key event (SDL's own modifier
// state can miss a key-up that happened while another window had the keyboard).
struct PhysicalModifiers {
  bool left_shift = false;
  bool right_shift = false;
  bool left_ctrl = false;
  bool right_ctrl = false;
  bool left_alt = false;
  bool right_alt = false;
  bool left_win = false;
  bool right_win = false;
};

}  // namespace orvane::stream::input
