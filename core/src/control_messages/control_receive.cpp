// One packet of the host on the control stream, from its bytes to the event it carries.
#include "control_receive.h"
#include "connection.h"
#include "control_messages.h"
#include "queue_buffer_cipher.h"

#include <base/byte_order.h>

#include <cstring>
#include <vector>

// Turns one packet from the host into an event in a fixed order: length check, decryption where
// the stream is encrypted, replay check on the sequence number, then reading the payload by its
// message type. The receiver holds what lasts between packets: the borrowed tables, key and
// cipher, the replay window and the drop counter. core_control_receiver_init must run before the
// first core_control_receive, since it also empties the window. An unencrypted stream skips both
// decryption and the window. Nothing here takes a lock, so calls on one receiver must not overlap.
void core_replay_window_reset(CORE_REPLAY_WINDOW* window) {
  window->any = false;
  window->newest = 0;
  window->seen = 0;
}

// The signed difference decides what counts as ahead: with newest 0xFFFFFFFF, sequence 1 gives 2
// and is fresh. The window is left unchanged, so a fresh verdict has to be followed by
// core_replay_window_accept.
CORE_REPLAY_VERDICT core_replay_window_check(const CORE_REPLAY_WINDOW* window, uint32_t sequence) {
  if (!window->any || static_cast<int32_t>(sequence - window->newest) > 0) {
    return CORE_REPLAY_FRESH;
  }
  uint32_t age = window->newest - sequence;
  // With newest 100, sequence 37 has age 63 and uses the top bit, while 36 has age 64 and is too
  // old. This test must precede the shift below, which is undefined for 64 or more.
  if (age >= CORE_CONTROL_REPLAY_WINDOW) {
    return CORE_REPLAY_TOO_OLD;
  }
  return (window->seen >> age) & 1u ? CORE_REPLAY_REPEATED : CORE_REPLAY_FRESH;
}

void core_replay_window_accept(CORE_REPLAY_WINDOW* window, uint32_t sequence) {
  if (!window->any) {
    window->any = true;
    window->newest = sequence;
    window->seen = 1;
    return;
  }
  int32_t ahead = static_cast<int32_t>(sequence - window->newest);
  if (ahead > 0) {
    // From newest 10 with only bit 0 set, sequence 13 shifts by 3 and then sets bit 0, leaving
    // bits 0 and 3 for 13 and 10. A jump of 64 or more leaves no old bit in range and would be an
    // undefined shift, hence the 0.
    window->seen = ahead >= CORE_CONTROL_REPLAY_WINDOW ? 0 : window->seen << ahead;
    window->seen |= 1;
    window->newest = sequence;
    return;
  }
  // A late message only fills its own bit and newest stays: after 13, sequence 12 sets bit 1.
  uint32_t age = window->newest - sequence;
  if (age < CORE_CONTROL_REPLAY_WINDOW) {
    window->seen |= uint64_t{1} << age;
  }
}

// Only the pointers to tables, key and cipher are stored, so all three must outlive the receiver.
void core_control_receiver_init(CORE_CONTROL_RECEIVER* receiver, const CORE_CONTROL_TABLES* tables, bool encrypted,
                                bool alternativeHost, uint32_t encryptionEnabled, const uint8_t* key,
                                CORE_CIPHER_CONTEXT* cipher) {
  receiver->tables = tables;
  receiver->encrypted = encrypted;
  receiver->alternativeHost = alternativeHost;
  receiver->encryptionEnabled = encryptionEnabled;
  receiver->key = key;
  receiver->cipher = cipher;
  core_replay_window_reset(&receiver->window);
  receiver->replayDrops = 0;
  receiver->replayLogged = false;
}

namespace {

bool read_message(const CORE_CONTROL_RECEIVER* receiver, uint16_t type, const uint8_t* payload, int length,
                  bool frameSeen, CORE_CONTROL_EVENT* event) {
  int message = core_control_message_of_type(receiver->tables, type);
  // Clearing comes before the type is judged, so event is overwritten even when the result is
  // false. It also leaves controller at 0 for termination and HDR mode, which set none.
  std::memset(event, 0, sizeof(*event));
  event->message = message;
  switch (message) {
    case CORE_MSG_TERMINATION: {
      CORE_CONTROL_TERMINATION& t = event->data.termination;
      t.reason = core_control_read_termination(payload, length, &t.is32Bit);
      if (t.is32Bit)
        core_log("Server notified termination reason: 0x%08x\n", t.reason);
      else
        core_log("Server notified termination reason: 0x%04x\n", t.reason);
      // Needs is32Bit as filled in by the read above, because the code depends on the width of the
      // reason as well as its value.
      t.code = core_control_termination_code(t.reason, t.is32Bit, frameSeen);
      return true;
    }
    case CORE_MSG_RUMBLE:
      core_control_read_rumble(payload, length, &event->data.rumble);
      event->controller = event->data.rumble.controller;
      return true;
    case CORE_MSG_HDR_MODE:
      core_control_read_hdr_mode(payload, length, receiver->alternativeHost, &event->data.hdr);
      return true;
    case CORE_MSG_TRIGGER_RUMBLE:
      core_control_read_trigger_rumble(payload, length, &event->data.triggerRumble);
      event->controller = event->data.triggerRumble.controller;
      return true;
    case CORE_MSG_MOTION_REQUEST:
      core_control_read_motion_request(payload, length, &event->data.motion);
      event->controller = event->data.motion.controller;
      return true;
    case CORE_MSG_LED_COLOUR:
      core_control_read_led(payload, length, &event->data.led);
      event->controller = event->data.led.controller;
      return true;
    case CORE_MSG_ADAPTIVE_TRIGGERS:
      core_control_read_adaptive_triggers(payload, length, &event->data.triggers);
      event->controller = event->data.triggers.controller;
      return true;
    default:
      // Types the client sends, or that this generation does not have.
      return false;
  }
}

}  // namespace

bool core_control_receive(CORE_CONTROL_RECEIVER* receiver, const uint8_t* data, int length, bool frameSeen,
                          CORE_CONTROL_EVENT* event) {
  if (length < CORE_CONTROL_TYPE_BYTES) {
    core_log("Discarding runt control packet: %d < %d\n", length, CORE_CONTROL_TYPE_BYTES);
    return false;
  }
  if (!receiver->encrypted) {
    return read_message(receiver, base::load_le16(data + CORE_CONTROL_OFFSET_TYPE), data + CORE_CONTROL_TYPE_BYTES,
                        length - CORE_CONTROL_TYPE_BYTES, frameSeen, event);
  }
  // GCM plaintext is as long as its ciphertext, so a buffer of the whole packet's size has room
  // for it. The buffer is local, so the payload must be read before this function returns.
  std::vector<uint8_t> plain(static_cast<size_t>(length));
  uint16_t type = 0;
  const uint8_t* payload = nullptr;
  int payloadLength = 0;
  CORE_CONTROL_OPEN_RESULT rc =
      core_control_open_encrypted(receiver->cipher, receiver->key, receiver->encryptionEnabled, data, length,
                                  plain.data(), static_cast<int>(plain.size()), &type, &payload, &payloadLength);
  // Serves the log lines only; a packet too short to hold the length field gives 0 instead of a
  // read past its end.
  int declared = length >= CORE_CONTROL_LENGTH_HEADER_BYTES ? base::load_le16(data + CORE_CONTROL_OFFSET_LENGTH) : 0;
  switch (rc) {
    case CORE_CONTROL_OPEN_OK: break;
    case CORE_CONTROL_OPEN_RUNT: core_log("Discarding runt control packet: %d < %d\n", length, 2); return false;
    case CORE_CONTROL_OPEN_UNENCRYPTED:
      core_log("Discarding unencrypted packet on encrypted control stream: %04x\n", base::load_le16(data));
      return false;
    case CORE_CONTROL_OPEN_RUNT_ENCRYPTED:
      core_log("Discarding runt encrypted control packet: %d < %d\n", length, CORE_CONTROL_ENCRYPTED_MIN_BYTES);
      return false;
    case CORE_CONTROL_OPEN_LENGTH_EXCEEDS:
      core_log("Length exceeds packet boundary (needed %d, got %d)\n", declared + CORE_CONTROL_LENGTH_HEADER_BYTES,
               length);
      return false;
    case CORE_CONTROL_OPEN_RUNT_LENGTH:
      core_log("Received runt packet (%d). Unable to decrypt.\n", declared);
      return false;
    case CORE_CONTROL_OPEN_DECRYPT_FAILED:
      core_log("Failed to decrypt control packet of size %d\n", length);
      return false;
  }
  // The packet is authentic; whether it is new is decided only now.
  uint32_t sequence = base::load_le32(data + CORE_CONTROL_OFFSET_SEQUENCE);
  CORE_REPLAY_VERDICT verdict = core_replay_window_check(&receiver->window, sequence);
  if (verdict != CORE_REPLAY_FRESH) {
    // Only core_control_receiver_init clears this flag, so there is one log line per
    // initialisation, while replayDrops counts the logged packet too.
    if (!receiver->replayLogged) {
      receiver->replayLogged = true;
      core_log("Discarding %s control packet (sequence %u, newest %u); further ones are only counted\n",
               verdict == CORE_REPLAY_REPEATED ? "repeated" : "outdated", sequence, receiver->window.newest);
    }
    receiver->replayDrops++;
    return false;
  }
  // Accepting precedes reading, so an authentic message of an unhandled type still uses up its
  // sequence number.
  core_replay_window_accept(&receiver->window, sequence);
  return read_message(receiver, type, payload, payloadLength, frameSeen, event);
}
