// Input packet layouts per host generation and their encryption.
#include "input_packets.h"
#include "connection.h"
#include "queue_buffer_cipher.h"

#include <cstring>

namespace {

// Stores byte by byte, so the result depends neither on the machine's byte order nor on alignment:
// 0x1234 becomes 12 34.
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The reverse order of put_be16: 0x1234 becomes 34 12.
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_be32(uint8_t* p, uint32_t v) {
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}
void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, static_cast<uint16_t>(v));
    put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The low half comes first. The high half is widened before the shift so that its bits are not
// lost.
uint32_t get_le32(const uint8_t* p) {
    return get_le16(p) | (static_cast<uint32_t>(get_le16(p + 2)) << 16);
}
uint32_t get_be32(const uint8_t* p) {
    // The bytes are cast before shifting because they would otherwise be promoted to int, where a
    // first byte of 0x80 or more would reach the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Clears the record's wire bytes and writes channel, flags, length and magic; returns the body.
uint8_t* begin(CORE_INPUT_PACKET* packet, uint8_t channel, uint32_t length, uint32_t magic) {
    // Records are reused, so bytes of an earlier packet must go; fields that a filler does not
    // write are then sent as zero.
    std::memset(packet->wire, 0, sizeof(packet->wire));
    packet->channel = channel;
    packet->flags = 1;  // reliable
    // The length counts the magic but not itself: a move has 8, for 4 bytes of magic and 4 of
    // body, and takes 12 bytes on the wire.
    put_be32(packet->wire, length);
    put_le32(packet->wire + 4, magic);
    return packet->wire + 8;
}

// Major version 5 is where the magics of moves, buttons, wheel and controllers change.
bool modern(const CORE_HOST_VERSION* version) {
    return version->major >= 5;
}

// Offsets inside the body of a multi-controller state.
constexpr int kControllerNumber = 2;
constexpr int kControllerMask = 4;
constexpr int kControllerButtonsLow = 8;
// The block covers body bytes 10 to 19: two triggers and four axes of two bytes. It lies between
// the two halves of the buttons.
constexpr int kControllerAnalog = 10;
constexpr int kControllerButtonsHigh = 22;

}  // namespace

uint32_t core_input_move_magic(const CORE_HOST_VERSION* version) {
    return modern(version) ? 7u : 6u;
}

// The older value equals the magic of the start packet, so the magic alone does not identify a
// controller state; core_input_kind compares the length as well.
uint32_t core_input_controller_magic(const CORE_HOST_VERSION* version) {
    return modern(version) ? 0x0000000Cu : 0x0000000Du;
}

void core_input_fill_mouse_move(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t dx, int16_t dy) {
    begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_MOVE, core_input_move_magic(version));
    core_input_set_move_body(packet, dx, dy);
}

// Touches only the four body bytes, so send_motion can call it repeatedly on one record while
// length and magic stay. Negative values keep their two's complement form: -2 goes out as FF FE.
void core_input_set_move_body(CORE_INPUT_PACKET* packet, int16_t dx, int16_t dy) {
    put_be16(packet->wire + 8, static_cast<uint16_t>(dx));
    put_be16(packet->wire + 10, static_cast<uint16_t>(dy));
}

void core_input_fill_mouse_position(CORE_INPUT_PACKET* packet, int16_t x, int16_t y, int16_t referenceWidth,
                                    int16_t referenceHeight) {
    uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_POSITION, CORE_INPUT_MAGIC_POSITION);
    put_be16(body, static_cast<uint16_t>(x));
    put_be16(body + 2, static_cast<uint16_t>(y));
    put_be16(body + 4, 0);
    // The last valid coordinate is sent, not the size: 1920 becomes 1919, bytes 07 7F. A size of 0
    // would wrap to FF FF.
    put_be16(body + 6, static_cast<uint16_t>(referenceWidth - 1));
    put_be16(body + 8, static_cast<uint16_t>(referenceHeight - 1));
}

void core_input_fill_mouse_button(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint8_t action,
                                  uint8_t button) {
    // The action itself is the magic, raised by one for hosts from version 5: action 8 goes out as
    // 9.
    uint32_t magic = static_cast<uint32_t>(action) + (modern(version) ? 1u : 0u);
    uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_BUTTON, magic);
    body[0] = button;
}

void core_input_fill_keyboard(CORE_INPUT_PACKET* packet, int16_t keyCode, uint8_t keyAction, uint8_t modifiers,
                              uint8_t flags) {
    // The action is sign-extended to 32 bits, so 0x03 stays 3 but 0x84 becomes 0xFFFFFF84, on the
    // wire 84 FF FF FF.
    uint32_t magic = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(keyAction)));
    uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_KEYBOARD, CORE_INPUT_LENGTH_KEYBOARD, magic);
    body[0] = flags;
    put_le16(body + 1, static_cast<uint16_t>(keyCode));
    body[3] = modifiers;
    put_le16(body + 4, 0);
}

// Only the magic depends on the host: 10 from version 5, 9 before. The body is the same for both.
void core_input_fill_scroll(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t amount) {
    uint8_t* body =
        begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_SCROLL, modern(version) ? 10u : 9u);
    put_be16(body, static_cast<uint16_t>(amount));
    put_be16(body + 2, static_cast<uint16_t>(amount));
    put_le16(body + 4, 0);
}

void core_input_fill_hscroll(CORE_INPUT_PACKET* packet, int16_t amount) {
    uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_MOUSE, CORE_INPUT_LENGTH_HSCROLL, CORE_INPUT_MAGIC_HSCROLL);
    put_be16(body, static_cast<uint16_t>(amount));
}

// Picks one of two layouts. Major version 3 gets the short one, which has no room for a controller
// number or mask; there the number shows only in the channel, for example 18 for controller 2.
void core_input_fill_controller(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint16_t controllerNumber,
                                uint16_t activeMask, uint32_t buttons, uint8_t leftTrigger, uint8_t rightTrigger,
                                int16_t leftStickX, int16_t leftStickY, int16_t rightStickX, int16_t rightStickY) {
    auto channel = static_cast<uint8_t>(CORE_INPUT_CHANNEL_CONTROLLER_BASE + controllerNumber);
    if (version->major == 3) {
        uint8_t* body =
            begin(packet, channel, CORE_INPUT_LENGTH_CONTROLLER_GEN3, CORE_INPUT_MAGIC_CONTROLLER_GEN3);
        body[0] = 0x00;
        body[1] = 0x14;
        // This layout carries only the low 16 buttons; higher ones are dropped.
        put_le16(body + 2, static_cast<uint16_t>(buttons));
        body[4] = leftTrigger;
        body[5] = rightTrigger;
        put_le16(body + 6, static_cast<uint16_t>(leftStickX));
        put_le16(body + 8, static_cast<uint16_t>(leftStickY));
        put_le16(body + 10, static_cast<uint16_t>(rightStickX));
        put_le16(body + 12, static_cast<uint16_t>(rightStickY));
        // Written as 32 bits, filling body bytes 14 to 17; with the two bytes after it the body
        // reaches its 20 bytes, the length of 24 less the magic.
        put_le32(body + 14, 0x0000009C);
        put_le16(body + 18, 0x0055);
        return;
    }
    uint8_t* body = begin(packet, channel, CORE_INPUT_LENGTH_CONTROLLER, core_input_controller_magic(version));
    put_le16(body, 0x001A);
    put_le16(body + kControllerNumber, controllerNumber);
    put_le16(body + kControllerMask, activeMask);
    put_le16(body + 6, 0x0014);
    put_le16(body + kControllerButtonsLow, static_cast<uint16_t>(buttons));
    core_input_set_controller_analog(packet, leftTrigger, rightTrigger, leftStickX, leftStickY, rightStickX,
                                     rightStickY);
    // Only 16 bits here, because the next two bytes hold the high half of the buttons.
    put_le16(body + 20, 0x009C);
    // Other hosts get zero here, so core_input_controller_buttons then reads back only the low
    // half. For an alternative host, buttons 0x200400 are split into 0x0400 and 0x0020.
    put_le16(body + kControllerButtonsHigh,
             core_is_alternative_host(version) ? static_cast<uint16_t>(buttons >> 16) : 0);
    put_le16(body + 24, 0x0055);
}

// Valid only for the multi-controller layout, as the version 3 layout keeps its triggers
// elsewhere. Number, mask and buttons stay untouched, so a filled record can take newer analog
// values.
void core_input_set_controller_analog(CORE_INPUT_PACKET* packet, uint8_t leftTrigger, uint8_t rightTrigger,
                                      int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                                      int16_t rightStickY) {
    uint8_t* p = packet->wire + 8 + kControllerAnalog;
    p[0] = leftTrigger;
    p[1] = rightTrigger;
    put_le16(p + 2, static_cast<uint16_t>(leftStickX));
    put_le16(p + 4, static_cast<uint16_t>(leftStickY));
    put_le16(p + 6, static_cast<uint16_t>(rightStickX));
    put_le16(p + 8, static_cast<uint16_t>(rightStickY));
}

void core_input_fill_arrival(CORE_INPUT_PACKET* packet, uint8_t controllerNumber, uint8_t type, uint16_t capabilities,
                             uint32_t supportedButtons) {
    // Uses the same channel as the states of that controller.
    auto channel = static_cast<uint8_t>(CORE_INPUT_CHANNEL_CONTROLLER_BASE + controllerNumber);
    uint8_t* body = begin(packet, channel, CORE_INPUT_LENGTH_ARRIVAL, CORE_INPUT_MAGIC_ARRIVAL);
    body[0] = controllerNumber;
    body[1] = type;
    put_le16(body + 2, capabilities);
    put_le32(body + 4, supportedButtons);
}

void core_input_fill_start(CORE_INPUT_PACKET* packet) {
    uint8_t* body = begin(packet, CORE_INPUT_CHANNEL_GENERIC, CORE_INPUT_LENGTH_START, CORE_INPUT_MAGIC_START);
    put_le16(body, 1);
}

uint32_t core_input_length_field(const CORE_INPUT_PACKET* packet) {
    return get_be32(packet->wire);
}

uint32_t core_input_magic(const CORE_INPUT_PACKET* packet) {
    return get_le32(packet->wire + 4);
}

// Adds the length field's own four bytes: 8 gives 12 for a move, and 30 gives 34 for a controller
// state, the most that the check lets through. core_input_encrypt answers a length of 0 with -1.
int core_input_wire_length(const CORE_INPUT_PACKET* packet) {
    uint32_t length = core_input_length_field(packet);
    // Every filler writes a length that fits the record; anything else is sent as nothing.
    return length + 4 <= CORE_INPUT_MAX_WIRE ? static_cast<int>(length + 4) : 0;
}

// Recognises a record by length and magic together, because magics are shared between packet
// types. The version must be the one the record was filled for, or its magic will not match. The
// short controller layout of version 3 counts as other, so it never passes through the pending
// slots.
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

// Meaningful only once core_input_kind has reported a multi-controller packet; in other layouts
// these bytes hold something else.
uint16_t core_input_controller_number(const CORE_INPUT_PACKET* packet) {
    return get_le16(packet->wire + 8 + kControllerNumber);
}

uint32_t core_input_controller_buttons(const CORE_INPUT_PACKET* packet) {
    return get_le16(packet->wire + 8 + kControllerButtonsLow) |
           (static_cast<uint32_t>(get_le16(packet->wire + 8 + kControllerButtonsHigh)) << 16);
}

uint16_t core_input_controller_mask(const CORE_INPUT_PACKET* packet) {
    return get_le16(packet->wire + 8 + kControllerMask);
}

// A left shift, control or alt key sets its bit and the right one clears it; both meta keys clear
// theirs. So 0xA0 with modifiers 0x02 gives 0x03, and 0xA1 with 0x03 gives 0x02. Other bits pass
// unchanged.
uint8_t core_input_gfe_modifiers(int16_t keyCode, uint8_t modifiers) {
    constexpr uint8_t kShift = 0x01, kControl = 0x02, kAlt = 0x04, kMeta = 0x08;
    // Only the low byte of the key code decides, so bits set above it do not prevent a match.
    switch (static_cast<uint8_t>(keyCode)) {
    case 0x5B:
    case 0x5C:
        return static_cast<uint8_t>(modifiers & ~kMeta);
    case 0xA0:
        return static_cast<uint8_t>(modifiers | kShift);
    case 0xA1:
        return static_cast<uint8_t>(modifiers & ~kShift);
    case 0xA2:
        return static_cast<uint8_t>(modifiers | kControl);
    case 0xA3:
        return static_cast<uint8_t>(modifiers & ~kControl);
    case 0xA4:
        return static_cast<uint8_t>(modifiers | kAlt);
    case 0xA5:
        return static_cast<uint8_t>(modifiers & ~kAlt);
    default:
        return modifiers;
    }
}

CORE_INPUT_CRYPT core_input_crypt_form(const CORE_HOST_VERSION* version) {
    // Must be tested first, since these hosts would also meet the major version test below.
    // Version 7.1.430 gets GCM, version 5 gets CBC.
    if (core_version_at_least(version, 7, 1, 431)) {
        return CORE_INPUT_CRYPT_PLAIN;
    }
    return version->major >= 7 ? CORE_INPUT_CRYPT_GCM : CORE_INPUT_CRYPT_CBC;
}

int core_input_encrypt(CORE_INPUT_CRYPT form, CORE_CIPHER_CONTEXT* cipher, const uint8_t key[16],
                       uint8_t runningIv[16], const uint8_t* wire, int wireLength, uint8_t* out) {
    // Keeps the copy below within its buffer and turns the 0 that core_input_wire_length gives for
    // a bad length into a failure.
    if (wireLength <= 0 || wireLength > CORE_INPUT_MAX_WIRE) {
        return -1;
    }
    // The CBC padding is written into the input buffer, so the wire bytes are copied into one
    // with room for it; the record itself is never written past.
    uint8_t input[CORE_INPUT_MAX_WIRE + 16];
    std::memcpy(input, wire, static_cast<size_t>(wireLength));
    int cipherLength = 0;
    if (form == CORE_INPUT_CRYPT_GCM) {
        // The tag stands before the ciphertext, so the ciphertext starts at byte 20 of the
        // message.
        uint8_t* tag = out + 4;
        uint8_t* ciphertext = out + 4 + 16;
        // GCM adds no padding, so any other ciphertext length counts as a failure.
        if (!core_cipher_encrypt(cipher, CORE_CIPHER_AES_GCM, 0, key, 16, runningIv, 16, tag, 16, input, wireLength,
                                 ciphertext, &cipherLength) ||
            cipherLength != wireLength) {
            return -1;
        }
        // The tag is counted in: a move of 12 wire bytes gives 28 and a message of 32 bytes; a
        // controller state of 34 gives 50 and 54.
        uint32_t length = 16u + static_cast<uint32_t>(cipherLength);
        put_be32(out, length);
        // From 32 on there are at least 16 bytes of ciphertext, so the copy does not reach back
        // into the tag. The last 16 become the next IV: a position (34) rolls it, a key event (30)
        // leaves it. Messages must therefore be encrypted in the order they are sent.
        if (length >= 32) {
            std::memcpy(runningIv, ciphertext + cipherLength - 16, 16);
        }
        return static_cast<int>(4 + length);
    }
    if (form == CORE_INPUT_CRYPT_CBC) {
        // Rounds up to whole blocks: 12 becomes 16 and 34 becomes 48, which fits the 50-byte input
        // buffer. A length already divisible by 16 gets no extra block.
        int padded = (wireLength + 15) / 16 * 16;
        if (!core_cipher_encrypt(cipher, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_PAD, key, 16, runningIv, 16, nullptr, 0,
                                 input, wireLength, out + 4, &cipherLength) ||
            cipherLength != padded) {
            return -1;
        }
        // The padded length is announced, not the wire length. This branch does not write to the
        // running IV itself.
        put_be32(out, static_cast<uint32_t>(cipherLength));
        return 4 + cipherLength;
    }
    // The plain form ends here as a failure; core_input_send_packet does not call this function
    // for it.
    return -1;
}
