// The input senders: each turns one event into a queued packet, or merges it into one that is
// still waiting. They run on the caller's thread and never touch the network.
#include "input_senders.h"
#include "connection.h"
#include "core_input.h"
#include "core_instance.h"
#include "input_packets.h"
#include "input_stream.h"
#include "platform.h"
#include "queue_buffer_cipher.h"

namespace {

// The exported senders ask this first, directly or through the sender they forward to. The flag is
// atomic, so it is read without the stream's lock, and the answer holds only for that moment.
bool started() {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  return in.started.load();
}

bool alternative() {
  return core_is_alternative_host(&core_instance.connection.version);
}

// The sum is made in 64 bits, where two 32-bit values cannot overflow, and then clamped. A total
// of 2147483600 plus 100 gives 2147483700, which is above INT32_MAX, so 2147483647 is returned
// instead of a wrapped negative value.
int32_t saturating_add(int32_t total, int32_t amount) {
  int64_t sum = static_cast<int64_t>(total) + amount;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

// Takes a record, lets `fill` write it and queues it: 0, -1 or the queue's refusal.
template <class Fill>
int queue_new(Fill fill) {
  CORE_INPUT_STREAM* in = &core_instance.inputStream;
  CORE_INPUT_PACKET* packet = nullptr;
  if (core_input_take_record(in, &packet) != 0) {
    return -1;
  }
  // The record is written before it is queued, because the sending side may read it as soon as it
  // is in the queue.
  fill(packet);
  return core_input_queue(in, packet);
}

// A queued packet whose body "InputSend" fills from the pending state; `queued` is its mark.
int queue_marked(bool* queued, void (*fill)(CORE_INPUT_PACKET*)) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  int rc = queue_new(fill);
  if (rc != 0) {
    // After a refusal no waiting packet exists to carry the pending state. If the mark stayed set,
    // later calls would merge into nothing and send nothing. The collected values themselves stay,
    // so the next successful call still delivers them.
    core_mutex_lock(&in.lock);
    *queued = false;
    core_mutex_unlock(&in.lock);
  }
  return rc;
}

}  // namespace

// Relative motion is added up and at most one packet waits for it. Moves of 5 and 7 made before
// that packet is filled leave moveX at 12 and cost one packet.
int core_send_mouse_move(int16_t dx, int16_t dy) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  if (dx == 0 && dy == 0) return 0;
  core_mutex_lock(&in.lock);
  in.moveX = saturating_add(in.moveX, dx);
  in.moveY = saturating_add(in.moveY, dy);
  if (in.moveQueued) {
    // The queued packet will carry the sum.
    core_mutex_unlock(&in.lock);
    return 0;
  }
  // The mark is set in the same hold of the lock as the sum, so a second caller arriving before
  // the packet is queued merges instead of queueing another. The lock is released first because
  // queue_marked takes it itself on a refusal.
  in.moveQueued = true;
  core_mutex_unlock(&in.lock);
  return queue_marked(&in.moveQueued, [](CORE_INPUT_PACKET* packet) {
    core_input_fill_mouse_move(packet, &core_instance.connection.version, 0, 0);
  });
}

// An absolute position replaces the pending one instead of adding to it: (10, 10) followed by (50,
// 60) goes out as (50, 60). The point and its reference size are stored under one lock, so they
// cannot come from different calls.
int core_send_mouse_position(int16_t x, int16_t y, int16_t referenceWidth, int16_t referenceHeight) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  core_mutex_lock(&in.lock);
  in.positionX = x;
  in.positionY = y;
  in.positionWidth = referenceWidth;
  in.positionHeight = referenceHeight;
  if (in.positionQueued) {
    core_mutex_unlock(&in.lock);
    return 0;
  }
  in.positionQueued = true;
  core_mutex_unlock(&in.lock);
  return queue_marked(&in.positionQueued,
                      [](CORE_INPUT_PACKET* packet) { core_input_fill_mouse_position(packet, 0, 0, 1, 1); });
}

// Button events are not merged, so a quick press and release stay two packets in their order.
// Capturing by reference works because queue_new runs the lambda before it returns.
int core_send_mouse_button(uint8_t action, uint8_t button) {
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  return queue_new([&](CORE_INPUT_PACKET* packet) {
    core_input_fill_mouse_button(packet, &core_instance.connection.version, action, button);
  });
}

int core_send_keyboard_event_ex(int16_t keyCode, uint8_t keyAction, uint8_t modifiers, uint8_t flags) {
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  // Only an alternative host receives the caller's flags. For other hosts they are cleared and the
  // modifiers are adjusted to the key code.
  if (!alternative()) {
    flags = 0;
    modifiers = core_input_gfe_modifiers(keyCode, modifiers);
  }
  return queue_new(
      [&](CORE_INPUT_PACKET* packet) { core_input_fill_keyboard(packet, keyCode, keyAction, modifiers, flags); });
}

int core_send_keyboard_event(int16_t keyCode, uint8_t keyAction, uint8_t modifiers) {
  return core_send_keyboard_event_ex(keyCode, keyAction, modifiers, 0);
}

// The number, mask and buttons are first brought to the form the packet will hold, and only then
// compared with the waiting packet. Comparing the raw arguments would miss merges whenever a mask
// had changed them.
int core_send_controller_state(int16_t controllerNumber, int16_t activeMask, int32_t buttons, uint8_t leftTrigger,
                               uint8_t rightTrigger, int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                               int16_t rightStickY) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  const CORE_HOST_VERSION* version = &core_instance.connection.version;
  // Masks rather than the remainder operator, so that a negative number still names a slot.
  uint16_t number;
  auto mask = static_cast<uint16_t>(activeMask);
  auto sentButtons = static_cast<uint32_t>(buttons);
  if (!alternative()) {
    // The result also indexes pendingController, so the masking has to come before any lookup.
    number = static_cast<uint16_t>(controllerNumber & CORE_CONTROLLER_SLOTS_OLD);
    mask &= CORE_CONTROLLER_SLOTS;
    // The misc button also sets the guide bit. This is done while all bits are present; the cut to
    // the low bits follows.
    if (sentButtons & CORE_CONTROLLER_BUTTON_MISC) sentButtons |= CORE_CONTROLLER_BUTTON_GUIDE;
  } else {
    number = static_cast<uint16_t>(controllerNumber & CORE_CONTROLLER_SLOTS);
  }
  // A negative value has its upper bits filled by sign extension. A 16-bit word 0x8000 widened to
  // 0xFFFF8000 becomes 0x8000 again here, on both kinds of host.
  if (buttons < 0) sentButtons &= CORE_CONTROLLER_BUTTONS_LOW;
  // NVIDIA GameStream hosts get only the low 16 bits.
  if (!alternative()) sentButtons &= CORE_CONTROLLER_BUTTONS_LOW;

  // For major version 3 each state gets its own packet and the pending slots are not used.
  const bool merges = version->major != 3;
  if (merges) {
    core_mutex_lock(&in.lock);
    CORE_INPUT_PACKET* pending = in.pendingController[number];
    // Stick and trigger movement is merged; a change of buttons or of the active
    // controllers reaches the host as its own packet.
    if (pending != nullptr && core_input_controller_buttons(pending) == sentButtons &&
        core_input_controller_mask(pending) == mask) {
      // The newest analog values overwrite the waiting ones: a stick at 100 and then at 900, with
      // equal buttons and mask, leaves one packet with 900.
      core_input_set_controller_analog(pending, leftTrigger, rightTrigger, leftStickX, leftStickY, rightStickX,
                                       rightStickY);
      core_mutex_unlock(&in.lock);
      return 0;
    }
    core_mutex_unlock(&in.lock);
  }

  CORE_INPUT_PACKET* packet = nullptr;
  if (core_input_take_record(&in, &packet) != 0) {
    return -1;
  }
  core_input_fill_controller(packet, version, number, mask, sentButtons, leftTrigger, rightTrigger, leftStickX,
                             leftStickY, rightStickX, rightStickY);
  if (merges) {
    core_mutex_lock(&in.lock);
    // The slot is filled before the packet is offered. Once offered, the packet may be sent at
    // once, and a later store could leave the slot pointing at a record that is already gone.
    in.pendingController[number] = packet;
    core_mutex_unlock(&in.lock);
  }
  int rc = core_queue_offer(&in.packets, packet, &packet->link);
  if (rc != CORE_QUEUE_OK) {
    if (merges) {
      core_mutex_lock(&in.lock);
      // Another thread may have put its own packet in the slot meanwhile, so only this call's
      // entry is removed. It must be gone before the record is recycled, or a later state would be
      // merged into a reused record.
      if (in.pendingController[number] == packet) in.pendingController[number] = nullptr;
      core_mutex_unlock(&in.lock);
    }
    core_log("Input queue reached maximum size limit\n");
    core_input_recycle(&in, packet);
  }
  return rc;
}

int core_send_multi_controller_state(int16_t controllerNumber, int16_t activeMask, int32_t buttons, uint8_t leftTrigger,
                                     uint8_t rightTrigger, int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                                     int16_t rightStickY) {
  return core_send_controller_state(controllerNumber, activeMask, buttons, leftTrigger, rightTrigger, leftStickX,
                                    leftStickY, rightStickX, rightStickY);
}

int core_send_high_res_scroll(int16_t amount) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  if (amount == 0) return 0;
  auto queue_scroll = [](int16_t value) {
    return queue_new(
        [&](CORE_INPUT_PACKET* packet) { core_input_fill_scroll(packet, &core_instance.connection.version, value); });
  };
  if (!in.wholeNotchWheel) {
    return queue_scroll(amount);
  }
  core_mutex_lock(&in.lock);
  // A change of direction drops the unfinished notch. With 80 left over, an amount of -120 gives a
  // full notch the other way at once instead of a remainder of -40.
  if ((in.wheel > 0 && amount < 0) || (in.wheel < 0 && amount > 0)) {
    in.wheel = 0;
  }
  in.wheel += amount;
  // Whole notches are taken out and the rest is kept for the next call: 100 left plus 150 makes
  // 250, so two notches go out and 10 stays. Division truncates toward zero, so -250 gives -2 and
  // leaves -10.
  int notches = in.wheel / 120;
  in.wheel -= notches * 120;
  core_mutex_unlock(&in.lock);
  // With zero notches this is -120, but the loop below then does not run.
  const int16_t notch = notches > 0 ? 120 : -120;
  for (int i = notches < 0 ? -notches : notches; i > 0; --i) {
    int rc = queue_scroll(notch);
    if (rc != 0) return rc;
  }
  return 0;
}

// The extremes are -128 * 120 = -15360 and 127 * 120 = 15240, so the product fits in 16 bits.
int core_send_scroll(int8_t notches) {
  return core_send_high_res_scroll(static_cast<int16_t>(notches * 120));
}

int core_send_high_res_hscroll(int16_t amount) {
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  // Support is tested before the zero amount, so even a zero scroll tells the caller that the host
  // cannot do it.
  if (!alternative()) return CORE_ERR_UNSUPPORTED;
  if (amount == 0) return 0;
  return queue_new([&](CORE_INPUT_PACKET* packet) { core_input_fill_hscroll(packet, amount); });
}

int core_send_hscroll(int8_t notches) {
  return core_send_high_res_hscroll(static_cast<int16_t>(notches * 120));
}

int core_send_controller_arrival(uint8_t controllerNumber, uint16_t activeMask, uint8_t type, uint32_t supportedButtons,
                                 uint16_t capabilities) {
  CORE_INPUT_STREAM& in = core_instance.inputStream;
  if (!started()) return CORE_ERR_INPUT_NOT_STARTED;
  auto number = static_cast<uint8_t>(controllerNumber & CORE_CONTROLLER_SLOTS);
  // The cast keeps the bits and core_send_controller_state casts back, so mask 0x8000 passes
  // through as -32768 unharmed.
  auto mask = static_cast<int16_t>(activeMask);
  if (!alternative()) {
    // Without an arrival packet, the controller is announced by a neutral state: no buttons,
    // centred sticks and the active mask.
    return core_send_controller_state(number, mask, 0, 0, 0, 0, 0, 0, 0);
  }
  if (capabilities & CORE_ARRIVAL_CAPABILITY_BIT8) capabilities |= CORE_ARRIVAL_CAPABILITY_BIT3;
  int rc = queue_new([&](CORE_INPUT_PACKET* packet) {
    core_input_fill_arrival(packet, number, type, capabilities, supportedButtons);
  });
  if (rc != 0) return rc;
  // A state queued before the arrival must not take this one's place: it goes out after it.
  core_mutex_lock(&in.lock);
  in.pendingController[number] = nullptr;
  core_mutex_unlock(&in.lock);
  return core_send_controller_state(number, mask, 0, 0, 0, 0, 0, 0, 0);
}
