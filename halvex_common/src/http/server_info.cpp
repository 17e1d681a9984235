/*
 * Turns the XML body of a "/serverinfo" reply into a ServerInfoResponse, and prints that record
 * and its parts as text. parse_server_info() reads the fields in a fixed order and stops at the
 * first failure it does not tolerate, so the order decides which error the caller gets. Version,
 * state, number, UUID and address texts go through small parsers whose failures are wrapped in a
 * ResponseError. The server type starts from the version number and is then overridden according
 * to which optional fields are present and what the state text says.
 */
#include "http/server_info.hpp"

#include <arpa/inet.h>

#include <utility>
#include <vector>

#include <base/json_quote.h>

#include "http/reply_fields.hpp"
#include "http/xml_reply.hpp"
#include "log.hpp"

namespace halvex {
namespace {
constexpr std::string_view kTarget = "halvex_common::http::server_info";

struct NamedFlag {
  const char* name;
  uint32_t bits;
};

// Order matters to flags_text(): an entry prints only if it still covers a bit that no earlier
// entry has taken. Single flags stand before the mask that combines them, so a value with all HEVC
// bits lists the four flags and not the mask.
const NamedFlag kCodecFlags[] = {
    {"H264", 0x1},
    {"H264_HIGH8_444", 0x40000},
    {"HEVC", 0x100},
    {"HEVC_MAIN10", 0x200},
    {"AV1_MAIN8", 0x10000},
    {"AV1_MAIN10", 0x20000},
    {"HEVC_REXT8_444", 0x80000},
    {"HEVC_REXT10_444", 0x100000},
    {"AV1_HIGH8_444", 0x200000},
    {"AV1_HIGH10_444", 0x400000},
    {"MASK_HEVC", 0x180300},
};

// Where two names share a value, the first is printed: 0x300 gives "_INPUT | INPUT_TOUCH". Moving
// a combined entry such as "_ALL" to the front would make it replace the single names.
const NamedFlag kPermissionFlags[] = {
    {"_RESERVED", 0x1},
    {"_INPUT", 0x100},
    {"INPUT_CONTROLLER", 0x100},
    {"INPUT_TOUCH", 0x200},
    {"INPUT_PEN", 0x400},
    {"INPUT_MOUSE", 0x800},
    {"INPUT_KEYBOARD", 0x1000},
    {"_ALL_INPUTS", 0x1F00},
    {"_OPERATION", 0x10000},
    {"CLIPBOARD_SET", 0x10000},
    {"CLIPBOARD_READ", 0x20000},
    {"FILE_UPLOAD", 0x40000},
    {"FILE_DOWNLOAD", 0x80000},
    {"SERVER_COMMAND", 0x100000},
    {"_ALL_OPERATIONS", 0x1F0000},
    {"_ACTION", 0x1000000},
    {"LIST", 0x1000000},
    {"VIEW", 0x2000000},
    {"LAUNCH", 0x4000000},
    {"_ALLOW_VIEW", 0x6000000},
    {"_ALL_ACTIONS", 0x7000000},
    {"_DEFAULT", 0x3000000},
    {"_NO", 0x0},
    {"_ALL", 0x71F1F00},
};

// Names the set bits in table order, joined by " | ", and puts what no entry covers at the end in
// hex. With the codec table, 0x103 gives "H264 | HEVC | 0x2". Zero gives an empty string, for
// which the to_string() callers print "0x0".
template <size_t N>
std::string flags_text(uint32_t bits, const NamedFlag (&table)[N]) {
  std::string out;
  uint32_t remaining = bits;
  for (const auto& f : table) {
    // The first test wants every bit of the entry in the original value, the second at least one
    // that is not yet printed. The second also skips an entry of value zero, which would pass the
    // first for any input.
    if ((bits & f.bits) == f.bits && (remaining & f.bits) != 0) {
      if (!out.empty()) out += " | ";
      out += f.name;
      remaining &= ~f.bits;
    }
  }
  if (remaining != 0) {
    if (!out.empty()) out += " | ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", remaining);
    out += buf;
  }
  return out;
}

// The quotes keep a present text "None" distinct from an absent value.
std::string opt_text(const std::optional<std::string>& v) {
  return v ? "Some(" + base::json_quote(*v) + ")" : "None";
}
}  // namespace

const char* server_type_name(ServerType type) {
  switch (type) {
    case ServerType::NvidiaGameStream: return "NvidiaGameStream";
    case ServerType::Sunshine: return "Sunshine";
    case ServerType::Apollo: return "Apollo";
    case ServerType::FoundationSunshine: return "FoundationSunshine";
  }
  return "?";
}

// Leaves out server_type. Parsing the result gives the same four numbers, but the type is then
// derived from the fourth alone, so an Apollo host would not come back as Apollo.
std::string ServerVersion::to_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
         std::to_string(sunshine_identifier);
}

std::string to_string(const ServerVersion& v) {
  return "ServerVersion { major: " + std::to_string(v.major) + ", minor: " + std::to_string(v.minor) +
         ", patch: " + std::to_string(v.patch) + ", sunshine_identifier: " + std::to_string(v.sunshine_identifier) +
         ", server_type: " + server_type_name(v.server_type) + " }";
}

base::Expected<ServerVersion, VersionParseError> parse_server_version(std::string_view text) {
  std::string_view parts[4];
  std::string_view rest = text;
  size_t count = 0;
  while (count < 4) {
    auto dot = rest.find('.');
    // The fourth part takes all that is left, further dots included, so "1.2.3.4.5" fails in
    // parse_i32() on "4.5". With fewer than three dots the loop ends early and the pattern is
    // invalid.
    if (count == 3 || dot == std::string_view::npos) {
      parts[count++] = rest;
      break;
    }
    parts[count++] = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  if (count < 4) return base::unexpected(VersionParseError{VersionParseError::Kind::InvalidPattern});
  int32_t numbers[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = parse_i32(parts[i]);
    if (!n) return base::unexpected(VersionParseError{VersionParseError::Kind::ParseIntError, n.error()});
    numbers[i] = *n;
  }
  ServerVersion v{numbers[0], numbers[1], numbers[2], numbers[3],
                  numbers[3] < 0 ? ServerType::Sunshine : ServerType::NvidiaGameStream};
  return v;
}

// Looks only at the last four characters, in upper case, so whatever prefix a host puts before
// "FREE" or "BUSY" is accepted.
base::Expected<ServerState, std::string> parse_server_state(std::string_view text) {
  const std::string failure(kServerStateRefused);
  // Without this check the subtraction below would wrap for a short text and substr() would throw.
  if (text.size() < 4) return base::unexpected(failure);
  auto tail = text.substr(text.size() - 4);
  if (tail == "FREE") return ServerState::Free;
  if (tail == "BUSY") return ServerState::Busy;
  return base::unexpected(failure);
}

bool mentions_mjolnir(std::string_view text) {
  return text.find("Mjolnir") != std::string_view::npos;
}

std::string ServerCodecModeSupport::to_text() const {
  return flags_text(bits, kCodecFlags);
}
std::string to_string(const ServerCodecModeSupport& s) {
  return "ServerCodecModeSupport(" + (s.bits ? s.to_text() : std::string("0x0")) + ")";
}
std::string ApolloPermissions::to_text() const {
  return flags_text(bits, kPermissionFlags);
}
std::string to_string(const ApolloPermissions& p) {
  return "ApolloPermissions(" + (p.bits ? p.to_text() : std::string("0x0")) + ")";
}

std::string Ipv4::to_text() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

base::Expected<Ipv4, std::string> parse_ipv4(std::string_view text) {
  const std::string failure(kIpv4Refused);
  if (text.empty() || text.size() > 15) return base::unexpected(failure);
  char buf[16];
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Also refuses an embedded zero byte, at which inet_pton would stop reading and accept the
    // part before it.
    if (!((c >= '0' && c <= '9') || c == '.')) return base::unexpected(failure);
    buf[i] = c;
  }
  buf[text.size()] = 0;
  Ipv4 out;
  if (inet_pton(AF_INET, buf, out.octets.data()) != 1) return base::unexpected(failure);
  return out;
}

std::string to_string(const ServerInfoResponse& r) {
  std::string out = "ServerInfoResponse { host_name: " + base::json_quote(r.host_name);
  out += ", app_version: " + to_string(r.app_version);
  out += ", gfe_version: " + base::json_quote(r.gfe_version);
  out += ", unique_id: " + r.unique_id.to_text();
  out += ", https_port: " + std::to_string(r.https_port);
  out +=
      ", external_port: " + (r.external_port ? "Some(" + std::to_string(*r.external_port) + ")" : std::string("None"));
  out += ", max_luma_pixels_hevc: " + std::to_string(r.max_luma_pixels_hevc);
  out += ", mac: " + (r.mac ? "Some(" + to_string(*r.mac) + ")" : std::string("None"));
  out += ", local_ip: " + r.local_ip.to_text();
  out += ", server_codec_mode_support: " + to_string(r.server_codec_mode_support);
  out += std::string(", paired: ") + (r.paired ? "true" : "false");
  out += ", current_game: " + std::to_string(r.current_game);
  out += std::string(", state: ") + (r.state == ServerState::Free ? "Free" : "Busy");
  out += ", apollo_permissions: " +
         (r.apollo_permissions ? "Some(" + to_string(*r.apollo_permissions) + ")" : std::string("None"));
  out += ", apollo_game_uuid: ";
  // Three states are kept apart: the element was absent (None), present without a readable text
  // (Some(None)), or held a UUID.
  if (!r.apollo_game_uuid)
    out += "None";
  else if (!*r.apollo_game_uuid)
    out += "Some(None)";
  else
    out += "Some(Some(" + (*r.apollo_game_uuid)->to_text() + "))";
  out += ", foundation_sunshine_version: " + opt_text(r.foundation_sunshine_version);
  out += ", foundation_app_list_etag: " + opt_text(r.foundation_app_list_etag);
  out += " }";
  return out;
}

namespace {
// Fails in two ways: with child_text()'s own error if there is no text to read, or with
// ParseIntError if the text is not a number in range.
base::Expected<uint32_t, ResponseError> required_u32(pugi::xml_node root, std::string_view name) {
  auto t = child_text(root, name);
  if (!t) return base::unexpected(t.error());
  auto n = parse_u32(*t);
  if (!n) return base::unexpected(ResponseError::integer(n.error()));
  return *n;
}
base::Expected<uint16_t, ResponseError> required_u16(pugi::xml_node root, std::string_view name) {
  auto t = child_text(root, name);
  if (!t) return base::unexpected(t.error());
  auto n = parse_u16(*t);
  if (!n) return base::unexpected(ResponseError::integer(n.error()));
  return *n;
}
// Serves both the host's own id and the current game's, so a bad UUID in either gives the same
// kind of error.
base::Expected<Uuid, ResponseError> uuid_of(std::string_view text) {
  auto u = Uuid::parse(text);
  if (!u) return base::unexpected(ResponseError::wrap(ResponseError::Kind::ParseUuidError, u.error()));
  return *u;
}
}  // namespace

// Missing text is tolerated for the MAC address, the external port and the fields that hint at the
// server type; the other fields are required. A tolerated field that is present but malformed
// still fails the whole parse if it has to be a number, a UUID or a MAC address.
base::Expected<ServerInfoResponse, ResponseError> parse_server_info(std::string_view body) {
  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return base::unexpected(p.error());
  auto root = ORVANE_TRY(check_root_status(doc));
  ServerInfoResponse info;

  // Read first but parsed last: the server type needs the raw text before then. A reply without a
  // state fails here, while an unknown state is reported only when all other fields are good.
  auto state_text = ORVANE_TRY(child_text(root, "state"));

  if (auto mac_text = child_text(root, "mac"); !mac_text) {
    log::emit(log::Level::Warn, kTarget, {}, "failed to get mac from host response");
  } else {
    auto mac = MacAddress::parse(*mac_text);
    if (!mac) return base::unexpected(ResponseError::mac(mac.error()));
    // An all-zero address is treated like a missing one and leaves mac unset, though without a
    // warning.
    if (!mac->is_zero()) info.mac = *mac;
  }

  // Not read with required_u16(), because a missing port must only be logged, while a malformed
  // one is an error.
  if (auto port_text = child_text(root, "ExternalPort"); !port_text) {
    log::emit(log::Level::Warn, kTarget, {}, "failed to get external port from host response",
              {{"error", port_text.error().text()}});
  } else {
    auto port = parse_u16(*port_text);
    if (!port) return base::unexpected(ResponseError::integer(port.error()));
    info.external_port = *port;
  }

  auto version_text = ORVANE_TRY(child_text(root, "appversion"));
  auto version = parse_server_version(version_text);
  if (!version)
    return base::unexpected(ResponseError::wrap(ResponseError::Kind::ParseServerVersionError, version.error().text()));
  info.app_version = *version;

  // Presence is recorded apart from the text, since even an empty element marks the host as Apollo
  // below.
  const bool game_uuid_present = has_child(root, "currentgameuuid");
  if (game_uuid_present) {
    auto t = child_text(root, "currentgameuuid");
    if (!t) {
      // Sets the outer optional and leaves the inner one empty, which means that the field was
      // sent without a game.
      info.apollo_game_uuid = std::optional<Uuid>{};
    } else {
      auto u = ORVANE_TRY(uuid_of(*t));
      info.apollo_game_uuid = std::optional<Uuid>{u};
    }
  }

  bool permission_present = false;
  if (auto t = child_text(root, "Permission"); t) {
    auto n = parse_u32(*t);
    if (!n) return base::unexpected(ResponseError::integer(n.error()));
    // Bits outside KNOWN are dropped here, so they never reach the printed permissions.
    info.apollo_permissions = ApolloPermissions{*n & ApolloPermissions::KNOWN};
    permission_present = true;
  }

  if (auto t = child_text(root, "SunshineVersion"); t) info.foundation_sunshine_version = std::string(*t);
  if (auto t = child_text(root, "appListEtag"); t) info.foundation_app_list_etag = std::string(*t);

  // Later checks win over earlier ones: the version's guess, then Apollo, then FoundationSunshine,
  // then the state text. A reply with version "7.1.431.-1", a Permission and an appListEtag goes
  // from Sunshine through Apollo to FoundationSunshine and logs the warning.
  ServerType kind = info.app_version.server_type;
  if (permission_present || game_uuid_present) kind = ServerType::Apollo;
  if (info.foundation_sunshine_version || info.foundation_app_list_etag) {
    kind = ServerType::FoundationSunshine;
    if (permission_present) {
      log::emit(log::Level::Warn, kTarget, {},
                "Got a \"/serverinfo\" response that could both match an Apollo host and Sunshine Foundation host. "
                "This could lead to incorrect feature detection.");
    }
  }
  // Has to stay last, as it overrides what the optional fields suggested.
  if (mentions_mjolnir(state_text)) kind = ServerType::NvidiaGameStream;
  info.app_version.server_type = kind;

  auto host_name = ORVANE_TRY(child_text(root, "hostname"));
  info.host_name = std::string(host_name);
  auto gfe = ORVANE_TRY(child_text(root, "GfeVersion"));
  info.gfe_version = std::string(gfe);
  auto uid_text = ORVANE_TRY(child_text(root, "uniqueid"));
  auto uid = ORVANE_TRY(uuid_of(uid_text));
  info.unique_id = uid;
  auto https_port = ORVANE_TRY(required_u16(root, "HttpsPort"));
  info.https_port = https_port;
  auto luma = ORVANE_TRY(required_u32(root, "MaxLumaPixelsHEVC"));
  info.max_luma_pixels_hevc = luma;
  auto ip_text = ORVANE_TRY(child_text(root, "LocalIP"));
  auto ip = parse_ipv4(ip_text);
  if (!ip) return base::unexpected(ResponseError::wrap(ResponseError::Kind::ParseAddrError, ip.error()));
  info.local_ip = *ip;
  auto codecs = ORVANE_TRY(required_u32(root, "ServerCodecModeSupport"));
  // Kept unmasked, unlike the permissions, so unknown codec bits survive and are printed in hex.
  info.server_codec_mode_support = ServerCodecModeSupport{codecs};
  auto pair_status = ORVANE_TRY(required_u32(root, "PairStatus"));
  // Any number but zero counts as paired; a text that is not an unsigned number fails the parse
  // instead of reading as unpaired.
  info.paired = pair_status != 0;
  auto current_game = ORVANE_TRY(required_u32(root, "currentgame"));
  info.current_game = current_game;

  auto state = parse_server_state(state_text);
  if (!state) return base::unexpected(ResponseError::wrap(ResponseError::Kind::ParseServerStateError, state.error()));
  info.state = *state;
  return info;
}

}  // namespace halvex
