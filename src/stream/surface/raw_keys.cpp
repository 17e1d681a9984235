#include "stream/surface/raw_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "stream/surface/keymap_bits.h"
#include "stream/surface/x_error_trap.h"

namespace orvane::stream::surface {
namespace {

// Keycodes below 8 do not exist in X.
constexpr int kFirstKeycode = 8;

}  // namespace

void note_raw_key(PressedKeys& keys, int keycode, bool down) {
  if (keycode < kFirstKeycode || keycode >= static_cast<int>(keys.size())) return;
  keys.set(static_cast<std::size_t>(keycode), down);
}

std::optional<RawKeys> RawKeys::select(Display* events) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(events, "XInputExtension", &opcode, &event_base, &error_base)) return std::nullopt;
  // From 2.1 on, raw events come even while another client grabs the keyboard, one of the ways
  // keys miss the surface.
  int major = 2;
  int minor = 1;
  {
    XErrorTrap trap(events);
    if (XIQueryVersion(events, &major, &minor) != Success) return std::nullopt;
  }
  if (major < 2 || (major == 2 && minor < 1)) return std::nullopt;

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{};
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  XISelectEvents(events, DefaultRootWindow(events), &mask, 1);
  // Asked after the selection: each key that moves from then on also comes as an event, read after
  // this answer, which it either repeats or follows, so the set starts right.
  char keymap[32] = {};
  XQueryKeymap(events, keymap);
  return RawKeys(opcode, pressed_keys_from_keymap(keymap));
}

bool RawKeys::take(XEvent& event) {
  XGenericEventCookie& cookie = event.xcookie;
  if (cookie.type != GenericEvent || cookie.extension != opcode_) return false;
  if (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) return false;
  if (XGetEventData(cookie.display, &cookie)) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    // A key repeating only sets its bit again.
    note_raw_key(pressed_, raw->detail, cookie.evtype == XI_RawKeyPress);
    XFreeEventData(cookie.display, &cookie);
  }
  return true;
}

}  // namespace orvane::stream::surface
