/*
 * Takes one snapshot of the whole keyboard from the X server and reads every modifier from it, so
 * all the flags belong to the same moment.
 */
#include "stream/input/x11_keyboard_state.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane::stream::input {
namespace {

// The snapshot has one bit per keycode: keycode 50 is bit 2 of byte 6.
bool held(Display* display, const char (&keys)[32], KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return false;  // the keyboard map has no such key
  return (keys[code / 8] >> (code % 8)) & 1;
}

}  // namespace

PhysicalModifiers x11_physical_modifiers(Display* display) {
  if (display == nullptr) return {};
  char keys[32] = {};
  if (XQueryKeymap(display, keys) == 0) return {};
  PhysicalModifiers m;
  m.left_shift = held(display, keys, XK_Shift_L);
  m.right_shift = held(display, keys, XK_Shift_R);
  m.left_ctrl = held(display, keys, XK_Control_L);
  m.right_ctrl = held(display, keys, XK_Control_R);
  m.left_alt = held(display, keys, XK_Alt_L);
  // Layouts with AltGr give the right Alt key the ISO_Level3_Shift symbol, so looking for XK_Alt_R
  // alone would miss it.
  m.right_alt = held(display, keys, XK_Alt_R) || held(display, keys, XK_ISO_Level3_Shift);
  m.left_win = held(display, keys, XK_Super_L);
  m.right_win = held(display, keys, XK_Super_R);
  return m;
}

}  // namespace orvane::stream::input
