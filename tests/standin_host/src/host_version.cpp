/*
 * Parses a four-part version and derives from it what such a host does. The major number, and for
 * later hosts the patch level, selects a control generation, which in turn selects a table of
 * message types. The remaining functions test the version directly against the threshold of one
 * feature each.
 */
#include "host_version.h"

#include <charconv>
#include <vector>

namespace standin {

// Exactly four numbers are needed: "7.1.431" fails at the missing dot, and trailing text or a
// number too large for int fails too. from_chars takes a minus sign, so "7.1.431.-1" parses with a
// build of -1.
std::optional<HostVersion> HostVersion::parse(std::string_view text) {
  int parts[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + text.size(), parts[i]);
    if (ec != std::errc()) return std::nullopt;
    at = static_cast<size_t>(ptr - text.data());
  }
  if (at != text.size()) return std::nullopt;
  return HostVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::string HostVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
         std::to_string(build);
}

ControlGeneration control_generation(const HostVersion& v) {
  if (v.major == 3) return ControlGeneration::G3;
  if (v.major == 4) return ControlGeneration::G4;
  if (v.major == 5) return ControlGeneration::G5;
  // Majors 3 to 5 are settled above. Everything else below 7.1.431 becomes G6, so 7.1.430 does,
  // and so do majors 1 and 2.
  if (v.at_least(7, 1, 431)) return ControlGeneration::G7E;
  return ControlGeneration::G6;
}

std::string_view generation_name(ControlGeneration g) {
  switch (g) {
    case ControlGeneration::G3: return "G3";
    case ControlGeneration::G4: return "G4";
    case ControlGeneration::G5: return "G5";
    case ControlGeneration::G6: return "G6";
    case ControlGeneration::G7E: return "G7E";
  }
  return "?";
}

const ControlTypes& control_types(ControlGeneration g) {
  // Fills the places of messages a generation does not have; only G7E has a number in all twelve.
  constexpr uint16_t N = 0xFFFF;
  static const ControlTypes g3{0x1407, 0x1410, 0x1404, 0x140C, N, N, N, N, N, N, N, N};
  static const ControlTypes g4{0x0606, 0x0609, 0x0604, 0x060A, N, N, N, N, N, N, N, N};
  static const ControlTypes g5{0x0305, 0x0307, 0x0301, 0x0201, 0x0207, N, N, N, N, N, N, N};
  static const ControlTypes g6{0x0305, 0x0307, 0x0301, 0x0201, 0x0206, 0x010B, 0x0100, 0x010E, N, N, N, N};
  static const ControlTypes g7e{0x0302, 0x0307, 0x0301, 0x0201, 0x0206, 0x010B,
                                0x0109, 0x010E, 0x5500, 0x5501, 0x5502, 0x5503};
  switch (g) {
    case ControlGeneration::G3: return g3;
    case ControlGeneration::G4: return g4;
    case ControlGeneration::G5: return g5;
    case ControlGeneration::G6: return g6;
    case ControlGeneration::G7E: return g7e;
  }
  return g6;
}

bool rtsp_over_enet(const HostVersion& v) {
  // The minor number plays no part: 7.1.403 qualifies, 7.1.404 does not, and majors 3 and 4 never
  // do.
  return v.major >= 5 && v.major <= 7 && v.patch < 404;
}
bool control_encrypted(const HostVersion& v) {
  // The same threshold as G7E, so the two must move together.
  return v.at_least(7, 1, 431);
}
bool audio_fec_enabled(const HostVersion& v) {
  return v.at_least(7, 1, 415);
}
bool multi_fec(const HostVersion& v) {
  return v.at_least(7, 1, 431);
}
bool periodic_ping(const HostVersion& v) {
  return v.at_least(7, 1, 415);
}
bool input_plain_on_control(const HostVersion& v) {
  return v.at_least(7, 1, 431);
}

int frame_header_length(const HostVersion& v, bool first_byte_is_one) {
  // Thresholds run from newest to oldest because a new version passes the older tests as well. For
  // 7.1.431 the first match is 415, giving 8 or 24; 7.1.330 gives 12 whatever the first byte, and
  // versions before 5 have no header.
  if (v.at_least(7, 1, 450)) return first_byte_is_one ? 8 : 44;
  if (v.at_least(7, 1, 446)) return first_byte_is_one ? 8 : 41;
  if (v.at_least(7, 1, 415)) return first_byte_is_one ? 8 : 24;
  if (v.at_least(7, 1, 350)) return 8;
  if (v.at_least(7, 1, 320)) return 12;
  if (v.at_least(5, 0, 0)) return 8;
  return 0;
}

}  // namespace standin
