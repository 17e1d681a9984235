// Control stream messages: plain and encrypted framing on reliable UDP, what the client's messages
// say, and the host events the stand-in can send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "aes.h"
#include "bytes.h"
#include "host_version.h"
#include "json_line.h"

namespace standin {

struct ControlMessage {
  uint16_t type = 0;
  Bytes payload;
};

// Plain framing: type (u16 little-endian), then the payload.
Bytes control_frame_plain(const ControlMessage& m);
std::optional<ControlMessage> control_parse_plain(const uint8_t* data, size_t len);

// Encrypted framing: type 0x0001 and a length (u16 each), the sequence number (u32), the GCM tag,
// then the ciphertext of inner type, inner length and payload. The IV is 12 bytes (sequence,
// six zeros, "CC" from the client or "HC" from the host) when the short form was negotiated,
// else 16 bytes holding the low byte of the sequence number and zeros.
Bytes control_iv(uint32_t sequence, bool from_host, bool short_iv);
std::optional<Bytes> control_seal(const Key16& key, bool short_iv, uint32_t sequence, bool from_host,
                                  const ControlMessage& m);

struct ControlOpened {
  std::optional<ControlMessage> message;
  uint32_t sequence = 0;
  std::string error;  // why the packet was dropped
};
ControlOpened control_open(const Key16& key, bool short_iv, bool from_host, const uint8_t* data, size_t len);

// Name and decoded fields of a message from the client, for the log.
Json describe_client_message(ControlGeneration g, const ControlMessage& m);

// Host events; none when the generation has no such message.
std::optional<ControlMessage> make_rumble(ControlGeneration g, uint16_t controller, uint16_t low, uint16_t high);
std::optional<ControlMessage> make_hdr_mode(ControlGeneration g, bool enabled, bool with_metadata,
                                            const std::array<uint16_t, 13>& metadata);
// A reason above 0xFFFF, or any reason unless short_form, goes as a big-endian u32; the short
// form is a little-endian u16.
std::optional<ControlMessage> make_termination(ControlGeneration g, uint32_t reason, bool short_form);
std::optional<ControlMessage> make_trigger_rumble(ControlGeneration g, uint16_t controller, uint16_t left,
                                                  uint16_t right);
std::optional<ControlMessage> make_motion_request(ControlGeneration g, uint16_t controller, uint8_t kind,
                                                  uint16_t rate_hz);
std::optional<ControlMessage> make_led(ControlGeneration g, uint16_t controller, uint8_t r, uint8_t gr, uint8_t b);
std::optional<ControlMessage> make_adaptive_triggers(ControlGeneration g, uint16_t controller, uint8_t flags,
                                                     uint8_t left_kind, uint8_t right_kind,
                                                     const std::array<uint8_t, 10>& left,
                                                     const std::array<uint8_t, 10>& right);

}  // namespace standin
