#pragma once
// The keys held on the keyboard, kept from the X server's raw key events instead of asked for at
// each poll: asking is a round trip, and the presenter polls every 4 ms. Raw events come from the
// root window whichever window holds the focus, so typing that goes elsewhere is seen too.

#include <optional>

#include "stream/surface/key_poll.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace orvane::stream::surface {

// Marks `keycode` down or up; keycodes X does not have (below 8, above 255) change nothing.
void note_raw_key(PressedKeys& keys, int keycode, bool down);

class RawKeys {
 public:
  // Selects the raw key events of the master keyboards on `events`'s root window and starts from
  // the keys held then; none when the server has no XInput 2.1.
  static std::optional<RawKeys> select(Display* events);

  // Takes `event` in when it is one of our raw key events; answers whether it was.
  bool take(XEvent& event);
  const PressedKeys& pressed() const { return pressed_; }

 private:
  RawKeys(int opcode, const PressedKeys& held) : opcode_(opcode), pressed_(held) {}

  int opcode_;
  PressedKeys pressed_;
};

}  // namespace orvane::stream::surface
