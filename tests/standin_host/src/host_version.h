// The host's application version "major.minor.patch.build" and the behaviour that follows from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct HostVersion {
  int major = 0, minor = 0, patch = 0, build = 0;

  // Strict parse of four signed decimal numbers separated by dots.
  static std::optional<HostVersion> parse(std::string_view text);
  std::string text() const;

  // at least a.b.c: a higher major, or the same major with a higher minor, or a.b with patch >= c.
  bool at_least(int a, int b, int c) const {
    return major > a || (major == a && minor > b) || (major == a && minor == b && patch >= c);
  }
  // A negative build marks the hosts of the alternative (community) kind.
  bool alternative() const { return build < 0; }
};

enum class ControlGeneration { G3, G4, G5, G6, G7E };
ControlGeneration control_generation(const HostVersion& v);
std::string_view generation_name(ControlGeneration g);

// Message types of the control stream for one generation; 0xFFFF where the generation has none.
struct ControlTypes {
  uint16_t start_a, start_b, invalidate_refs, loss_stats, input_data;
  uint16_t rumble, termination, hdr_mode, trigger_rumble, motion_request, led, adaptive_triggers;
};
const ControlTypes& control_types(ControlGeneration g);

// Constant message types that no generation table lists.
constexpr uint16_t kPeriodicPing = 0x0200;
constexpr uint16_t kLtrAck = 0x0350;
constexpr uint16_t kFrameFecStatus = 0x5502;
constexpr uint16_t kEncryptedEnvelope = 0x0001;

// What a host of this version does, as the client expects it.
bool rtsp_over_enet(const HostVersion& v);          // majors 5..7 with patch below 404
bool control_encrypted(const HostVersion& v);       // 7.1.431 and later
bool audio_fec_enabled(const HostVersion& v);       // 7.1.415 and later
bool multi_fec(const HostVersion& v);               // newer than 7.1.430
bool periodic_ping(const HostVersion& v);           // 7.1.415 and later, else loss statistics
bool input_plain_on_control(const HostVersion& v);  // 7.1.431 and later
// Length of the per-frame header in front of a frame's first payload when its first byte is 1.
int frame_header_length(const HostVersion& v, bool first_byte_is_one);

}  // namespace standin
