// The readers of the host's control messages, and the opening of encrypted control packets.
#include "connection.h"
#include "control_messages.h"
#include "queue_buffer_cipher.h"

#include <cstdlib>

// The first byte picks one reader and the rest is handed to it as the message, so a single input
// exercises a single reader. Results of the plain readers are dropped, since the aim is that no
// payload, even an empty one, makes them misbehave. Only the opening of encrypted packets has its
// result checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* payload = data + 1;
  int length = static_cast<int>(size - 1);
  // Created on the first input and kept for later ones, so its state carries over between runs.
  static CORE_CIPHER_CONTEXT* cipher = core_cipher_create();
  static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  // Remainders 7 and 8 both reach the default case. The top bit serves as a separate flag: 0x83 is
  // 131, remainder 5, so HDR mode with the flag set.
  switch (data[0] % 9) {
    case 0: {
      CORE_CONTROL_RUMBLE m;
      core_control_read_rumble(payload, length, &m);
      break;
    }
    case 1: {
      CORE_CONTROL_TRIGGER_RUMBLE m;
      core_control_read_trigger_rumble(payload, length, &m);
      break;
    }
    case 2: {
      CORE_CONTROL_MOTION_REQUEST m;
      core_control_read_motion_request(payload, length, &m);
      break;
    }
    case 3: {
      CORE_CONTROL_LED m;
      core_control_read_led(payload, length, &m);
      break;
    }
    case 4: {
      CORE_CONTROL_ADAPTIVE_TRIGGERS m;
      core_control_read_adaptive_triggers(payload, length, &m);
      break;
    }
    case 5: {
      CORE_CONTROL_HDR_MODE m;
      core_control_read_hdr_mode(payload, length, (data[0] & 0x80) != 0, &m);
      break;
    }
    case 6: {
      bool is32 = false;
      uint32_t reason = core_control_read_termination(payload, length, &is32);
      core_control_termination_code(reason, is32, (data[0] & 0x80) != 0);
      break;
    }
    default: {
      uint8_t plain[70000];
      uint16_t type = 0;
      const uint8_t* body = nullptr;
      int bodyLength = 0;
      uint32_t enabled = (data[0] & 0x80) ? CORE_ENCRYPTION_CONTROL : 0;
      if (core_control_open_encrypted(cipher, key, enabled, payload, length, plain, sizeof(plain), &type, &body,
                                      &bodyLength) == CORE_CONTROL_OPEN_OK) {
        // The body must end inside the plain buffer; the abort turns a breach into a crash that
        // the fuzzer records.
        if (bodyLength < 0 || body + bodyLength > plain + sizeof(plain)) std::abort();
        const CORE_HOST_VERSION version{7, 1, 431, -1};
        const CORE_CONTROL_TABLES* tables = core_control_tables(core_control_generation(&version));
        // The type comes from the packet, so the lookup must cope with any 16-bit value.
        core_control_message_of_type(tables, type);
      }
      break;
    }
  }
  return 0;
}
