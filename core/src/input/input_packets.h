// Input packet layouts per host generation and their encryption; no state of the stream.
#pragma once

#include "connection.h"
#include "queue_buffer_cipher.h"

#include <cstdint>

// The wire bytes of the largest packet (a multi-controller state): length, magic and body.
#define CORE_INPUT_MAX_WIRE 34

// One queued input packet. The wire bytes are length (u32, big-endian; counts the magic and
// the body), magic (u32, little-endian) and body; they are what is encrypted and sent.
struct CORE_INPUT_PACKET {
  CORE_QUEUE_ENTRY link;
  uint32_t flags;  // reliable-UDP packet flags; every input packet is reliable
  uint8_t channel;
  uint8_t wire[CORE_INPUT_MAX_WIRE];
};

// Room for the largest encrypted message: length, GCM tag and 34 bytes of ciphertext, or
// length and 34 bytes padded to 48, with the block of slack that the cipher may write into.
#define CORE_INPUT_MAX_MESSAGE 80

#define CORE_INPUT_CHANNEL_GENERIC 0
#define CORE_INPUT_CHANNEL_KEYBOARD 2
#define CORE_INPUT_CHANNEL_MOUSE 3
#define CORE_INPUT_CHANNEL_CONTROLLER_BASE 16

#define CORE_INPUT_MAGIC_POSITION 5u
#define CORE_INPUT_MAGIC_HSCROLL 0x55000001u
#define CORE_INPUT_MAGIC_ARRIVAL 0x55000004u
#define CORE_INPUT_MAGIC_START 0x0000000Du
#define CORE_INPUT_MAGIC_CONTROLLER_GEN3 0x0000000Au
#define CORE_INPUT_MAGIC_CONTROLLER 0x0000000Cu
#define CORE_INPUT_MAGIC_CONTROLLER_OLD 0x0000000Du  // hosts before version 5
#define CORE_INPUT_MAGIC_MOVE 7u
#define CORE_INPUT_MAGIC_MOVE_OLD 6u

// Key codes whose modifier bit a GameStream host expects the client to correct.
#define CORE_KEY_LEFT_META 0x5B
#define CORE_KEY_RIGHT_META 0x5C
#define CORE_KEY_LEFT_SHIFT 0xA0
#define CORE_KEY_RIGHT_SHIFT 0xA1
#define CORE_KEY_LEFT_CONTROL 0xA2
#define CORE_KEY_RIGHT_CONTROL 0xA3
#define CORE_KEY_LEFT_ALT 0xA4
#define CORE_KEY_RIGHT_ALT 0xA5
#define CORE_KEY_MODIFIER_SHIFT 0x01
#define CORE_KEY_MODIFIER_CONTROL 0x02
#define CORE_KEY_MODIFIER_ALT 0x04
#define CORE_KEY_MODIFIER_META 0x08

// Controller buttons and arrival capabilities as the hosts read them.
#define CORE_CONTROLLER_BUTTON_GUIDE 0x400
#define CORE_CONTROLLER_BUTTON_MISC 0x200000
#define CORE_CONTROLLER_BUTTONS_LOW 0xFFFF  // all that a GameStream host reads
#define CORE_CONTROLLER_SLOTS_OLD 0x3       // a GameStream host serves four controllers
#define CORE_CONTROLLER_SLOTS 0xF
#define CORE_ARRIVAL_CAPABILITY_BIT8 0x100  // the host also wants bit 3 when this one is set
#define CORE_ARRIVAL_CAPABILITY_BIT3 0x08

#define CORE_INPUT_LENGTH_MOVE 8
#define CORE_INPUT_LENGTH_POSITION 14
#define CORE_INPUT_LENGTH_BUTTON 5
#define CORE_INPUT_LENGTH_KEYBOARD 10
#define CORE_INPUT_LENGTH_SCROLL 10
#define CORE_INPUT_LENGTH_HSCROLL 6
#define CORE_INPUT_LENGTH_CONTROLLER_GEN3 24
#define CORE_INPUT_LENGTH_CONTROLLER 30
#define CORE_INPUT_LENGTH_ARRIVAL 12
#define CORE_INPUT_LENGTH_START 6

// Byte offsets of every input packet layout, and the fixed values some layouts carry. Each
// packet starts with its length field (big-endian) and its magic (little-endian); body offsets
// count from the end of the magic.
namespace input_layout {
constexpr int kLengthField = 0;
constexpr int kLengthFieldSize = 4;  // the length field counts the bytes after itself
constexpr int kMagic = 4;
constexpr int kBody = 8;

// Relative mouse motion: dx, dy (big-endian).
constexpr int kMoveDx = 0;
constexpr int kMoveDy = 2;

// Absolute mouse position (big-endian): x, y, a zero field, reference width and height less one.
constexpr int kPositionX = 0;
constexpr int kPositionY = 2;
constexpr int kPositionZero = 4;
constexpr int kPositionWidth = 6;
constexpr int kPositionHeight = 8;

constexpr int kButton = 0;

// Key event: flags, key code (little-endian), modifiers, a zero field.
constexpr int kKeyFlags = 0;
constexpr int kKeyCode = 1;
constexpr int kKeyModifiers = 3;
constexpr int kKeyZero = 4;

// Vertical wheel: the amount twice (big-endian), a zero field. Horizontal wheel: the amount.
constexpr int kScrollAmount = 0;
constexpr int kScrollAmountAgain = 2;
constexpr int kScrollZero = 4;
constexpr int kHscrollAmount = 0;

// Controller state of the oldest hosts (little-endian fields).
constexpr int kGen3Header = 0;  // two bytes: 0x00, 0x14
constexpr uint8_t kGen3HeaderBytes[2] = {0x00, 0x14};
constexpr int kGen3Buttons = 2;
constexpr int kGen3LeftTrigger = 4;
constexpr int kGen3RightTrigger = 5;
constexpr int kGen3LeftStickX = 6;
constexpr int kGen3LeftStickY = 8;
constexpr int kGen3RightStickX = 10;
constexpr int kGen3RightStickY = 12;
constexpr int kGen3TailA = 14;  // 32 bits
constexpr int kGen3TailB = 18;

// Multi-controller state (little-endian fields); the analog block holds the two triggers (a
// byte each) and the four stick axes.
constexpr int kControllerHeader = 0;
constexpr int kControllerNumber = 2;
constexpr int kControllerMask = 4;
constexpr int kControllerMidHeader = 6;
constexpr int kControllerButtonsLow = 8;
constexpr int kControllerAnalog = 10;
constexpr int kControllerTailA = 20;
constexpr int kControllerButtonsHigh = 22;
constexpr int kControllerTailB = 24;
constexpr int kAnalogLeftTrigger = 0;
constexpr int kAnalogRightTrigger = 1;
constexpr int kAnalogLeftStickX = 2;
constexpr int kAnalogLeftStickY = 4;
constexpr int kAnalogRightStickX = 6;
constexpr int kAnalogRightStickY = 8;

// Fixed values of the controller layouts.
constexpr uint16_t kControllerHeaderValue = 0x001A;
constexpr uint16_t kControllerMidHeaderValue = 0x0014;
constexpr uint32_t kControllerTailAValue = 0x0000009C;
constexpr uint16_t kControllerTailBValue = 0x0055;

// Controller arrival: number, type, capabilities (16 bits), supported buttons (32 bits).
constexpr int kArrivalNumber = 0;
constexpr int kArrivalType = 1;
constexpr int kArrivalCapabilities = 2;
constexpr int kArrivalButtons = 4;

// Start of input: one 16-bit field holding 1.
constexpr int kStartValue = 0;

// Encrypted messages: the length field (big-endian), then for GCM the 16-byte tag before the
// ciphertext, for CBC the ciphertext.
constexpr int kMessageLength = 0;
constexpr int kMessageTag = kLengthFieldSize;
constexpr int kTagLength = CORE_GCM_TAG_LENGTH;
constexpr int kMessageGcmCiphertext = kMessageTag + kTagLength;
constexpr int kMessageCbcCiphertext = kLengthFieldSize;
}  // namespace input_layout

// What "InputSend" does with a packet taken from the queue.
enum CORE_INPUT_KIND {
  CORE_INPUT_KIND_OTHER = 0,
  CORE_INPUT_KIND_MOVE,              // body filled from the accumulated motion when sent
  CORE_INPUT_KIND_POSITION,          // body filled from the latest position when sent
  CORE_INPUT_KIND_MULTI_CONTROLLER,  // may be the controller's pending packet
};

uint32_t core_input_move_magic(const CORE_HOST_VERSION* version);
uint32_t core_input_controller_magic(const CORE_HOST_VERSION* version);

// Fillers: each sets channel, flags, length, magic and body of the record.
void core_input_fill_mouse_move(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t dx, int16_t dy);
void core_input_set_move_body(CORE_INPUT_PACKET* packet, int16_t dx, int16_t dy);
void core_input_fill_mouse_position(CORE_INPUT_PACKET* packet, int16_t x, int16_t y, int16_t referenceWidth,
                                    int16_t referenceHeight);
void core_input_fill_mouse_button(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint8_t action,
                                  uint8_t button);
void core_input_fill_keyboard(CORE_INPUT_PACKET* packet, int16_t keyCode, uint8_t keyAction, uint8_t modifiers,
                              uint8_t flags);
void core_input_fill_scroll(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, int16_t amount);
void core_input_fill_hscroll(CORE_INPUT_PACKET* packet, int16_t amount);
// The controller number, mask and buttons as they go out (the host's corrections applied).
void core_input_fill_controller(CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version, uint16_t controllerNumber,
                                uint16_t activeMask, uint32_t buttons, uint8_t leftTrigger, uint8_t rightTrigger,
                                int16_t leftStickX, int16_t leftStickY, int16_t rightStickX, int16_t rightStickY);
// Overwrites triggers and sticks of a multi-controller packet.
void core_input_set_controller_analog(CORE_INPUT_PACKET* packet, uint8_t leftTrigger, uint8_t rightTrigger,
                                      int16_t leftStickX, int16_t leftStickY, int16_t rightStickX, int16_t rightStickY);
void core_input_fill_arrival(CORE_INPUT_PACKET* packet, uint8_t controllerNumber, uint8_t type, uint16_t capabilities,
                             uint32_t supportedButtons);
void core_input_fill_start(CORE_INPUT_PACKET* packet);

uint32_t core_input_length_field(const CORE_INPUT_PACKET* packet);
uint32_t core_input_magic(const CORE_INPUT_PACKET* packet);
// Wire bytes of the packet: the length field's value plus the 4 bytes of the field itself.
int core_input_wire_length(const CORE_INPUT_PACKET* packet);
CORE_INPUT_KIND core_input_kind(const CORE_INPUT_PACKET* packet, const CORE_HOST_VERSION* version);
// Controller number of a multi-controller packet.
uint16_t core_input_controller_number(const CORE_INPUT_PACKET* packet);
// Buttons of a multi-controller packet: low 16 bits, high 16 bits.
uint32_t core_input_controller_buttons(const CORE_INPUT_PACKET* packet);
uint16_t core_input_controller_mask(const CORE_INPUT_PACKET* packet);

// The modifiers an NVIDIA GameStream host expects with a key event: the key of a modifier
// decides its own bit.
uint8_t core_input_gfe_modifiers(int16_t keyCode, uint8_t modifiers);

// Input encryption forms by host version.
enum CORE_INPUT_CRYPT {
  CORE_INPUT_CRYPT_PLAIN = 0,  // carried plain by the encrypted control stream
  CORE_INPUT_CRYPT_GCM,        // AES-128-GCM under a running IV
  CORE_INPUT_CRYPT_CBC,        // AES-128-CBC, one chain for the connection
};
CORE_INPUT_CRYPT core_input_crypt_form(const CORE_HOST_VERSION* version);

// Encrypts wire bytes into a message of `out` (at least CORE_INPUT_MAX_MESSAGE bytes):
// length (u32, big-endian), then the GCM tag and ciphertext, or the CBC ciphertext. The GCM form
// rolls the running IV after a message whose length field is 32 or more. The wire bytes are
// not touched. The message length, or -1 when the encryption failed.
int core_input_encrypt(CORE_INPUT_CRYPT form, CORE_CIPHER_CONTEXT* cipher, const uint8_t key[CORE_AES_KEY_LENGTH],
                       uint8_t runningIv[CORE_AES_BLOCK_LENGTH], const uint8_t* wire, int wireLength, uint8_t* out);
