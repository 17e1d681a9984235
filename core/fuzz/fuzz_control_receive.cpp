// The control stream's receive handling, fed the host packets of one stream.
//
// Input: one configuration byte, then records of a 16-bit little-endian length and that
// many bytes (the last record takes what is left). Each record becomes one host packet:
// as it is, or, when the configuration asks for sealing, sealed the way a host seals it
// (first 4 bytes the sequence number, next 2 the inner type, the rest the payload), so
// that the message readers behind the decryption are reached too.
#include "connection.h"
#include "control_messages.h"
#include "control_receive.h"
#include "core_instance.h"
#include "queue_buffer_cipher.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum : uint8_t {
  CONFIG_GENERATION = 0x07,  // modulo the number of generations
  CONFIG_ALTERNATIVE = 0x08,
  CONFIG_ENCRYPTED = 0x10,
  CONFIG_TWELVE_BYTE_IV = 0x20,
  CONFIG_SEAL = 0x40,
  CONFIG_FRAME_SEEN = 0x80,
};

const uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

void ignore_log(const char*, ...) {}

// A cipher context keeps the IV length it was first used with, so each form has its own.
CORE_CIPHER_CONTEXT* context(bool twelveByteIv, bool encrypt) {
  static CORE_CIPHER_CONTEXT* contexts[2][2] = {{core_cipher_create(), core_cipher_create()},
                                                {core_cipher_create(), core_cipher_create()}};
  return contexts[twelveByteIv ? 1 : 0][encrypt ? 1 : 0];
}

bool seal(uint32_t enabled, const uint8_t* record, size_t length, std::vector<uint8_t>* out) {
  uint8_t head[6] = {};
  std::memcpy(head, record, length < 6 ? length : 6);
  const uint8_t* payload = record + (length < 6 ? length : 6);
  size_t payloadLength = length < 6 ? 0 : length - 6;
  if (payloadLength + 24 > 0xFFFF) return false;
  std::vector<uint8_t> inner = {head[4], head[5], static_cast<uint8_t>(payloadLength),
                                static_cast<uint8_t>(payloadLength >> 8)};
  inner.insert(inner.end(), payload, payload + payloadLength);
  out->assign(24 + inner.size(), 0);
  uint16_t declared = static_cast<uint16_t>(payloadLength + 24);
  (*out)[0] = 0x01;
  (*out)[2] = static_cast<uint8_t>(declared);
  (*out)[3] = static_cast<uint8_t>(declared >> 8);
  std::memcpy(out->data() + 4, head, 4);
  uint32_t sequence = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                      (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24);
  uint8_t iv[16];
  int ivLength = 0;
  core_control_build_iv(enabled, sequence, true, iv, &ivLength);
  int cipherLength = 0;
  bool twelve = (enabled & CORE_ENCRYPTION_CONTROL) != 0;
  return core_cipher_encrypt(context(twelve, true), CORE_CIPHER_AES_GCM, 0, key, 16, iv, ivLength, out->data() + 8, 16,
                             inner.data(), static_cast<int>(inner.size()), out->data() + 24, &cipherLength);
}

bool receivable(int message) {
  switch (message) {
    case CORE_MSG_RUMBLE:
    case CORE_MSG_TERMINATION:
    case CORE_MSG_HDR_MODE:
    case CORE_MSG_TRIGGER_RUMBLE:
    case CORE_MSG_MOTION_REQUEST:
    case CORE_MSG_LED_COLOUR:
    case CORE_MSG_ADAPTIVE_TRIGGERS: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  core_instance.connection.listener.onLogLine = ignore_log;
  const uint8_t config = data[0];
  const auto generation = static_cast<CORE_CONTROL_GENERATION>((config & CONFIG_GENERATION) % CORE_GEN_COUNT);
  const bool encrypted = (config & CONFIG_ENCRYPTED) != 0;
  const bool twelve = (config & CONFIG_TWELVE_BYTE_IV) != 0;
  const uint32_t enabled = twelve ? CORE_ENCRYPTION_CONTROL : 0;
  const bool sealing = encrypted && (config & CONFIG_SEAL) != 0;

  CORE_CONTROL_RECEIVER receiver;
  core_control_receiver_init(&receiver, core_control_tables(generation), encrypted, (config & CONFIG_ALTERNATIVE) != 0,
                             enabled, key, context(twelve, false));
  size_t offset = 1;
  std::vector<uint8_t> packet;
  while (offset < size) {
    size_t length = size - offset;
    if (length >= 2) {
      size_t declared = data[offset] | (data[offset + 1] << 8);
      offset += 2;
      length = size - offset;
      if (declared < length) length = declared;
    } else {
      offset = size;
      break;
    }
    const uint8_t* record = data + offset;
    offset += length;
    if (sealing) {
      if (!seal(enabled, record, length, &packet)) continue;
    } else {
      packet.assign(record, record + length);
    }
    CORE_CONTROL_EVENT event;
    bool delivered = core_control_receive(&receiver, packet.data(), static_cast<int>(packet.size()),
                                          (config & CONFIG_FRAME_SEEN) != 0, &event);
    if (!delivered) continue;
    if (!receivable(event.message)) std::abort();
    // An encrypted message gets through once, however often it arrives.
    if (encrypted) {
      uint32_t drops = receiver.replayDrops;
      if (core_control_receive(&receiver, packet.data(), static_cast<int>(packet.size()), false, &event) ||
          receiver.replayDrops != drops + 1) {
        std::abort();
      }
    }
  }
  return 0;
}
