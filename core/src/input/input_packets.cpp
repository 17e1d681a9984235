// Input packet layouts per host generation and their encryption.
#include "input_packets.h"
#include "connection.h"
#include "queue_buffer_cipher.h"

#include <base/byte_order.h>

#include <cstring>

using namespace input_layout;

namespace {

// Clears the record's wire bytes and writes channel, flags, length and magic; returns the body.
uint8_t* begin(CORE_INPUT_PACKET* packet, uint8_t channel, uint32_t length, uint32_t magic) {
  // Clears the whole array, so a body field that a filler leaves out is sent as 0 even when the
  // record is reused.
  std::memset(packet->wire, 0, sizeof(packet->wire));
  packet->channel = channel;
  packet->flags = 1;  // reliable
  // The two header fields differ in byte order: length is big-endian, magic little-endian. The
  // length leaves out its own field, which core_input_wire_length adds back.
  base::store_be32(packet->wire + kLengthField, length);
  base::store_le32(packet->wire + kMagic, magic);
  return packet->wire + kBody;
}

// Splits the hosts by major version alone: 4 takes the old magics, 5 and above the new ones.
bool modern(const CORE_HOST_VERSION* version) {
  return version->major >= 5;
}

}  // namespace

// Shared by the filler and core_input_kind, so a move is recognised only when both are given a
// version on the same side of the split.
uint32_t core_input_move_magic(const CORE_HOST_VERSION* version) {
  return modern(version) ? CORE_INPUT_MAGIC_MOVE : CORE_INPUT_MAGIC_MOVE_OLD;
}

// Major version 3 does not get its magic here when a record is filled; core_input_fill_controller
// uses a separate constant for it.
uint32_t core_input_controller_magic(const CORE_HOST_VERSION* version) {
  return modern(version) ? CORE_INPUT_MAGIC_CONTROLLER : CORE_INPUT_MAGIC_CONTROLLER_OLD;
}

// The header must be written first, because begin clears the body that the setter then fills.
void core_input_fill_mouse_move(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t dx, int16_t dy) {
  begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_MOVE, core_input_move_magic(version));
  core_input_set_move_body(packet, dx, dy);
}

// Rewrites only the two deltas and keeps the header, so a record already filled as a move can be
// updated in place. Negative values go out in two's complement: -1 becomes FF FF.
void core_input_set_move_body(CORE_INPUT_PACKET* packet, int16_t dx, int16_t dy) {
  uint8_t* body = packet->wire + kBody;
  base::store_be16(body + kMoveDx, static_cast<uint16_t>(dx));
  base::store_be16(body + kMoveDy, static_cast<uint16_t>(dy));
}

void core_input_fill_mouse_position(CORE_INPUT_PACKET* packet, int16_t x, int16_t y, int16_t referenceWidth,
                                    int16_t referenceHeight) {
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_POSITION, CORE_INPUT_MAGIC_POSITION);
  base::store_be16(body + kPositionX, static_cast<uint16_t>(x));
  base::store_be16(body + kPositionY, static_cast<uint16_t>(y));
  base::store_be16(body + kPositionZero, 0);
  // The size is sent less one: a reference width of 1920 goes out as 1919, and 0 would wrap to
  // 0xFFFF.
  base::store_be16(body + kPositionWidth, static_cast<uint16_t>(referenceWidth - 1));
  base::store_be16(body + kPositionHeight, static_cast<uint16_t>(referenceHeight - 1));
}

// The action has no body field; it travels as the magic, raised by one from major version 5.
// Action 7 would be sent as 8 there and as 7 to older hosts.
void core_input_fill_mouse_button(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint8_t action,
                                  uint8_t button) {
  uint32_t magic = static_cast<uint32_t>(action) + (modern(version) ? 1u : 0u);
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_BUTTON, magic);
  body[kButton] = button;
}

void core_input_fill_keyboard(CORE_INPUT_PACKET* packet, int16_t keyCode, uint8_t keyAction, uint8_t modifiers,
                              uint8_t flags) {
  // The action byte is sign-extended into the 32-bit magic: 0x03 stays 0x00000003, but 0x83
  // becomes 0xFFFFFF83. A plain widening would clear the upper three bytes.
  uint32_t magic = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(keyAction)));
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_KEYBOARD, CORE_INPUT_LENGTH_KEYBOARD, magic);
  body[kKeyFlags] = flags;
  // Key codes are little-endian, unlike the mouse fields, which are big-endian.
  base::store_le16(body + kKeyCode, static_cast<uint16_t>(keyCode));
  body[kKeyModifiers] = modifiers;
  base::store_le16(body + kKeyZero, 0);
}

// The layout is the same for every host and only the magic varies with the version. The amount is
// written into two fields, so a change to one has to be made to the other.
void core_input_fill_scroll(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t amount) {
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_SCROLL, modern(version) ? 10u : 9u);
  base::store_be16(body + kScrollAmount, static_cast<uint16_t>(amount));
  base::store_be16(body + kScrollAmountAgain, static_cast<uint16_t>(amount));
  base::store_le16(body + kScrollZero, 0);
}

// Takes no host version, so nothing here tests whether the host handles this message.
void core_input_fill_hscroll(CORE_INPUT_PACKET* packet, int16_t amount) {
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_HSCROLL, CORE_INPUT_MAGIC_HSCROLL);
  base::store_be16(body + kHscrollAmount, static_cast<uint16_t>(amount));
}

void core_input_fill_controller(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint16_t controllerNumber,
                                uint16_t activeMask, uint32_t buttons, uint8_t leftTrigger, uint8_t rightTrigger,
                                int16_t leftStickX, int16_t leftStickY, int16_t rightStickX, int16_t rightStickY) {
  // Each controller number gets its own channel above the base, the same one
  // core_input_fill_arrival uses. The sum is cut to 8 bits, so numbers must stay small enough not
  // to wrap.
  auto channel = static_cast<uint8_t>(CORE_INPUT_CHANNEL_CONTROLLER_BASE + controllerNumber);
  // This layout carries neither controller number nor active mask, and only the low 16 button
  // bits. The channel alone still depends on the number.
  if (version->major == 3) {
    uint8_t* body = begin(packet, channel, CORE_INPUT_LENGTH_CONTROLLER_GEN3, CORE_INPUT_MAGIC_CONTROLLER_GEN3);
    std::memcpy(body + kGen3Header, kGen3HeaderBytes, sizeof(kGen3HeaderBytes));
    base::store_le16(body + kGen3Buttons, static_cast<uint16_t>(buttons));
    body[kGen3LeftTrigger] = leftTrigger;
    body[kGen3RightTrigger] = rightTrigger;
    base::store_le16(body + kGen3LeftStickX, static_cast<uint16_t>(leftStickX));
    base::store_le16(body + kGen3LeftStickY, static_cast<uint16_t>(leftStickY));
    base::store_le16(body + kGen3RightStickX, static_cast<uint16_t>(rightStickX));
    base::store_le16(body + kGen3RightStickY, static_cast<uint16_t>(rightStickY));
    base::store_le32(body + kGen3TailA, kControllerTailAValue);
    base::store_le16(body + kGen3TailB, kControllerTailBValue);
    return;
  }
  uint8_t* body = begin(packet, channel, CORE_INPUT_LENGTH_CONTROLLER, core_input_controller_magic(version));
  base::store_le16(body + kControllerHeader, kControllerHeaderValue);
  base::store_le16(body + kControllerNumber, controllerNumber);
  base::store_le16(body + kControllerMask, activeMask);
  base::store_le16(body + kControllerMidHeader, kControllerMidHeaderValue);
  base::store_le16(body + kControllerButtonsLow, static_cast<uint16_t>(buttons));
  // Goes through the setter so that a full fill and a later in-place update write the same
  // offsets.
  core_input_set_controller_analog(packet, leftTrigger, rightTrigger, leftStickX, leftStickY, rightStickX, rightStickY);
  // Only the low 16 bits of the constant are written here, where the layout for major version 3
  // stores all 32.
  base::store_le16(body + kControllerTailA, static_cast<uint16_t>(kControllerTailAValue));
  // Buttons 0x00010002 are split into 0x0002 in the low field and 0x0001 here. For a host with a
  // build number of 0 or more this field is 0, so buttons above bit 15 are dropped.
  base::store_le16(body + kControllerButtonsHigh,
                   core_is_alternative_host(version) ? static_cast<uint16_t>(buttons >> 16) : 0);
  base::store_le16(body + kControllerTailB, kControllerTailBValue);
}

// Replaces triggers and sticks and leaves header, number, mask and buttons as they were. The
// record must already have the layout for major versions other than 3, whose offsets are separate.
void core_input_set_controller_analog(CORE_INPUT_PACKET* packet, uint8_t leftTrigger, uint8_t rightTrigger,
                                      int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                                      int16_t rightStickY) {
  uint8_t* p = packet->wire + kBody + kControllerAnalog;
  p[kAnalogLeftTrigger] = leftTrigger;
  p[kAnalogRightTrigger] = rightTrigger;
  base::store_le16(p + kAnalogLeftStickX, static_cast<uint16_t>(leftStickX));
  base::store_le16(p + kAnalogLeftStickY, static_cast<uint16_t>(leftStickY));
  base::store_le16(p + kAnalogRightStickX, static_cast<uint16_t>(rightStickX));
  base::store_le16(p + kAnalogRightStickY, static_cast<uint16_t>(rightStickY));
}

// Sharing the channel with the controller's state messages matters for order, since ENet keeps
// order only within a channel. Filling it this way also marks it reliable through begin.
void core_input_fill_arrival(CORE_INPUT_PACKET* packet, uint8_t controllerNumber, uint8_t type, uint16_t capabilities,
                             uint32_t supportedButtons) {
  auto channel = static_cast<uint8_t>(CORE_INPUT_CHANNEL_CONTROLLER_BASE + controllerNumber);
  uint8_t* body = begin(packet, channel, CORE_INPUT_LENGTH_ARRIVAL, CORE_INPUT_MAGIC_ARRIVAL);
  body[kArrivalNumber] = controllerNumber;
  body[kArrivalType] = type;
  base::store_le16(body + kArrivalCapabilities, capabilities);
  base::store_le32(body + kArrivalButtons, supportedButtons);
}

void core_input_fill_start(CORE_INPUT_PACKET* packet) {
  uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_GENERIC, CORE_INPUT_LENGTH_START, CORE_INPUT_MAGIC_START);
  base::store_le16(body + kStartValue, 1);
}

uint32_t core_input_length_field(const CORE_INPUT_PACKET* packet) {
  return base::load_be32(packet->wire + kLengthField);
}

uint32_t core_input_magic(const CORE_INPUT_PACKET* packet) {
  return base::load_le32(packet->wire + kMagic);
}

// Gives the bytes to send, including the length field itself. The 0 for a length that does not fit
// makes core_input_encrypt return -1.
int core_input_wire_length(const CORE_INPUT_PACKET* packet) {
  uint32_t length = core_input_length_field(packet);
  // Every filler writes a length that fits the record; anything else is sent as nothing.
  return length + kLengthFieldSize <= CORE_INPUT_MAX_WIRE ? static_cast<int>(length + kLengthFieldSize) : 0;
}

// Length and magic must both match, because button and keyboard magics come from the caller's
// action byte and say little alone. The version has to be the one the record was filled for, or a
// move or controller record can end up as OTHER.
CORE_INPUT_KIND core_input_kind(const CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version) {
  uint32_t length = core_input_length_field(packet);
  uint32_t magic = core_input_magic(packet);
  if (length == CORE_INPUT_LENGTH_MOVE && magic == core_input_move_magic(version)) {
    return CORE_INPUT_KIND_MOVE;
  }
  if (length == CORE_INPUT_LENGTH_POSITION && magic == CORE_INPUT_MAGIC_POSITION) {
    return CORE_INPUT_KIND_POSITION;
  }
  if (length == CORE_INPUT_LENGTH_CONTROLLER && magic == core_input_controller_magic(version)) {
    return CORE_INPUT_KIND_MULTI_CONTROLLER;
  }
  return CORE_INPUT_KIND_OTHER;
}

// The offset belongs to the layout for major versions other than 3, so ask only for records that
// core_input_kind reports as MULTI_CONTROLLER. The same holds for the buttons and the mask.
uint16_t core_input_controller_number(const CORE_INPUT_PACKET* packet) {
  return base::load_le16(packet->wire + kBody + kControllerNumber);
}

// Joins the halves again: 0x0002 and 0x0001 give 0x00010002. The result is what was sent, so it
// lacks the upper bits for hosts that got 0 there.
uint32_t core_input_controller_buttons(const CORE_INPUT_PACKET* packet) {
  return base::load_le16(packet->wire + kBody + kControllerButtonsLow) |
         (static_cast<uint32_t>(base::load_le16(packet->wire + kBody + kControllerButtonsHigh)) << 16);
}

uint16_t core_input_controller_mask(const CORE_INPUT_PACKET* packet) {
  return base::load_le16(packet->wire + kBody + kControllerMask);
}

// Changes at most the modifier bit of the key itself: left shift, control and alt set theirs, the
// right ones clear it, and either meta key clears its own. The action is not known here, so press
// and release give the same result.
uint8_t core_input_gfe_modifiers(int16_t keyCode, uint8_t modifiers) {
  // Only the low byte of the key code is compared, so flags in the upper byte do not prevent a
  // match.
  switch (static_cast<uint8_t>(keyCode)) {
    case CORE_KEY_LEFT_META:
    case CORE_KEY_RIGHT_META: return static_cast<uint8_t>(modifiers & ~CORE_KEY_MODIFIER_META);
    case CORE_KEY_LEFT_SHIFT: return static_cast<uint8_t>(modifiers | CORE_KEY_MODIFIER_SHIFT);
    case CORE_KEY_RIGHT_SHIFT: return static_cast<uint8_t>(modifiers & ~CORE_KEY_MODIFIER_SHIFT);
    case CORE_KEY_LEFT_CONTROL: return static_cast<uint8_t>(modifiers | CORE_KEY_MODIFIER_CONTROL);
    case CORE_KEY_RIGHT_CONTROL: return static_cast<uint8_t>(modifiers & ~CORE_KEY_MODIFIER_CONTROL);
    case CORE_KEY_LEFT_ALT: return static_cast<uint8_t>(modifiers | CORE_KEY_MODIFIER_ALT);
    case CORE_KEY_RIGHT_ALT: return static_cast<uint8_t>(modifiers & ~CORE_KEY_MODIFIER_ALT);
    default: return modifiers;
  }
}

CORE_INPUT_CRYPT core_input_crypt_form(const CORE_HOST_VERSION* version) {
  if (core_version_at_least(version, 7, 1, 431)) {
    return CORE_INPUT_CRYPT_PLAIN;
  }
  return version->major >= 7 ? CORE_INPUT_CRYPT_GCM : CORE_INPUT_CRYPT_CBC;
}

// Returns the number of bytes written to out, or -1. The caller provides room in out for the
// length field plus the tag and ciphertext, or plus the padded ciphertext.
int core_input_encrypt(CORE_INPUT_CRYPT form, CORE_CIPHER_CONTEXT* cipher, const uint8_t key[CORE_AES_KEY_LENGTH],
                       uint8_t runningIv[CORE_AES_BLOCK_LENGTH], const uint8_t* wire, int wireLength, uint8_t* out) {
  // Keeps the copy below within the stack buffer and turns away the 0 that core_input_wire_length
  // gives for an unsuitable record.
  if (wireLength <= 0 || wireLength > CORE_INPUT_MAX_WIRE) {
    return -1;
  }
  // The CBC padding is written into the input buffer, so the wire bytes are copied into one
  // with room for it; the record itself is never written past.
  uint8_t input[CORE_INPUT_MAX_WIRE + CORE_AES_BLOCK_LENGTH];
  std::memcpy(input, wire, static_cast<size_t>(wireLength));
  int cipherLength = 0;
  if (form == CORE_INPUT_CRYPT_GCM) {
    uint8_t* tag = out + kMessageTag;
    uint8_t* ciphertext = out + kMessageGcmCiphertext;
    if (!core_cipher_encrypt(cipher, CORE_CIPHER_AES_GCM, 0, key, CORE_AES_KEY_LENGTH, runningIv, CORE_AES_BLOCK_LENGTH,
                             tag, kTagLength, input, wireLength, ciphertext, &cipherLength) ||
        cipherLength != wireLength) {
      return -1;
    }
    // Covers tag and ciphertext but not the length field: with a 16-byte tag, 30 wire bytes give
    // 46.
    uint32_t length = static_cast<uint32_t>(kTagLength + cipherLength);
    base::store_be32(out + kMessageLength, length);
    // The next message's IV is the last block's worth of this one's ciphertext.
    if (cipherLength >= CORE_AES_BLOCK_LENGTH) {
      // With 30 bytes of ciphertext, bytes 14 to 29 become the next IV. Messages therefore depend
      // on the order of encryption, and the same runningIv array must be passed each time.
      std::memcpy(runningIv, ciphertext + cipherLength - CORE_AES_BLOCK_LENGTH, CORE_AES_BLOCK_LENGTH);
    }
    return static_cast<int>(kLengthFieldSize + length);
  }
  if (form == CORE_INPUT_CRYPT_CBC) {
    // Rounds up to whole blocks: 30 bytes give 32, and 32 stay 32 with no extra block. A cipher
    // result of another length is refused below.
    int padded = (wireLength + CORE_AES_BLOCK_LENGTH - 1) / CORE_AES_BLOCK_LENGTH * CORE_AES_BLOCK_LENGTH;
    if (!core_cipher_encrypt(cipher, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_PAD, key, CORE_AES_KEY_LENGTH, runningIv,
                             CORE_AES_BLOCK_LENGTH, nullptr, 0, input, wireLength, out + kMessageCbcCiphertext,
                             &cipherLength) ||
        cipherLength != padded) {
      return -1;
    }
    // The length counts the padding, and unlike the GCM branch this one copies no ciphertext back
    // into runningIv.
    base::store_be32(out + kMessageLength, static_cast<uint32_t>(cipherLength));
    return kLengthFieldSize + cipherLength;
  }
  // The plain form ends here as well, so a caller has to branch on it before calling.
  return -1;
}
