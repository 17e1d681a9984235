#include "http/server_info.hpp"

#include <arpa/inet.h>

#include <utility>
#include <vector>

#include "log.hpp"

namespace halvex {
namespace {
constexpr std::string_view kTarget = "halvex_common::http::server_info";

struct NamedFlag {
  const char* name;
  uint32_t bits;
};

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

const NamedFlag kPermissionFlags[] = {
    {"_RESERVED", 0x1},          {"_INPUT", 0x100},           {"INPUT_CONTROLLER", 0x100},
    {"INPUT_TOUCH", 0x200},      {"INPUT_PEN", 0x400},        {"INPUT_MOUSE", 0x800},
    {"INPUT_KEYBOARD", 0x1000},  {"_ALL_INPUTS", 0x1F00},     {"_OPERATION", 0x10000},
    {"CLIPBOARD_SET", 0x10000},  {"CLIPBOARD_READ", 0x20000}, {"FILE_UPLOAD", 0x40000},
    {"FILE_DOWNLOAD", 0x80000},  {"SERVER_COMMAND", 0x100000}, {"_ALL_OPERATIONS", 0x1F0000},
    {"_ACTION", 0x1000000},      {"LIST", 0x1000000},         {"VIEW", 0x2000000},
    {"LAUNCH", 0x4000000},       {"_ALLOW_VIEW", 0x6000000},  {"_ALL_ACTIONS", 0x7000000},
    {"_DEFAULT", 0x3000000},     {"_NO", 0x0},                {"_ALL", 0x71F1F00},
};

template <size_t N>
std::string flags_text(uint32_t bits, const NamedFlag (&table)[N]) {
  std::string out;
  uint32_t remaining = bits;
  for (const auto& f : table) {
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

std::string opt_text(const std::optional<std::string>& v) { return v ? "Some(" + log::quoted(*v) + ")" : "None"; }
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

std::string VersionParseError::text() const {
  if (kind == Kind::InvalidPattern) return "invalid version pattern";
  return int_error_text(int_kind);
}

std::string ServerVersion::to_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
         std::to_string(sunshine_identifier);
}

std::string ServerVersion::debug() const {
  return "ServerVersion { major: " + std::to_string(major) + ", minor: " + std::to_string(minor) +
         ", patch: " + std::to_string(patch) + ", sunshine_identifier: " + std::to_string(sunshine_identifier) +
         ", server_type: " + server_type_name(server_type) + " }";
}

Result<ServerVersion, VersionParseError> parse_server_version(std::string_view text) {
  std::string_view parts[4];
  std::string_view rest = text;
  size_t count = 0;
  while (count < 4) {
    auto dot = rest.find('.');
    if (count == 3 || dot == std::string_view::npos) {
      parts[count++] = rest;
      break;
    }
    parts[count++] = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  if (count < 4) return err(VersionParseError{VersionParseError::Kind::InvalidPattern});
  int32_t numbers[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = parse_i32(parts[i]);
    if (!n) return err(VersionParseError{VersionParseError::Kind::ParseIntError, n.error()});
    numbers[i] = *n;
  }
  ServerVersion v{numbers[0], numbers[1], numbers[2], numbers[3],
                  numbers[3] < 0 ? ServerType::Sunshine : ServerType::NvidiaGameStream};
  return v;
}

Result<ServerState, std::string> parse_server_state(std::string_view text) {
  const std::string failure = "failed to parse the state of the server";
  if (text.size() < 4) return err(failure);
  auto tail = text.substr(text.size() - 4);
  if (tail == "FREE") return ServerState::Free;
  if (tail == "BUSY") return ServerState::Busy;
  return err(failure);
}

bool mentions_mjolnir(std::string_view text) { return text.find("Mjolnir") != std::string_view::npos; }

std::string ServerCodecModeSupport::to_text() const { return flags_text(bits, kCodecFlags); }
std::string ServerCodecModeSupport::debug() const {
  return "ServerCodecModeSupport(" + (bits ? to_text() : std::string("0x0")) + ")";
}
std::string ApolloPermissions::to_text() const { return flags_text(bits, kPermissionFlags); }
std::string ApolloPermissions::debug() const {
  return "ApolloPermissions(" + (bits ? to_text() : std::string("0x0")) + ")";
}

std::string Ipv4::to_text() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

Result<Ipv4, std::string> parse_ipv4(std::string_view text) {
  const std::string failure = "invalid IPv4 address syntax";
  if (text.empty() || text.size() > 15) return err(failure);
  char buf[16];
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || c == '.')) return err(failure);
    buf[i] = c;
  }
  buf[text.size()] = 0;
  Ipv4 out;
  if (inet_pton(AF_INET, buf, out.octets.data()) != 1) return err(failure);
  return out;
}

std::string ServerInfoResponse::debug() const {
  std::string out = "ServerInfoResponse { host_name: " + log::quoted(host_name);
  out += ", app_version: " + app_version.debug();
  out += ", gfe_version: " + log::quoted(gfe_version);
  out += ", unique_id: " + unique_id.to_text();
  out += ", https_port: " + std::to_string(https_port);
  out += ", external_port: " + (external_port ? "Some(" + std::to_string(*external_port) + ")" : std::string("None"));
  out += ", max_luma_pixels_hevc: " + std::to_string(max_luma_pixels_hevc);
  out += ", mac: " + (mac ? "Some(" + mac->debug() + ")" : std::string("None"));
  out += ", local_ip: " + local_ip.to_text();
  out += ", server_codec_mode_support: " + server_codec_mode_support.debug();
  out += std::string(", paired: ") + (paired ? "true" : "false");
  out += ", current_game: " + std::to_string(current_game);
  out += std::string(", state: ") + (state == ServerState::Free ? "Free" : "Busy");
  out += ", apollo_permissions: " +
         (apollo_permissions ? "Some(" + apollo_permissions->debug() + ")" : std::string("None"));
  out += ", apollo_game_uuid: ";
  if (!apollo_game_uuid) out += "None";
  else if (!*apollo_game_uuid) out += "Some(None)";
  else out += "Some(Some(" + (*apollo_game_uuid)->to_text() + "))";
  out += ", foundation_sunshine_version: " + opt_text(foundation_sunshine_version);
  out += ", foundation_app_list_etag: " + opt_text(foundation_app_list_etag);
  out += " }";
  return out;
}

namespace {
Result<uint32_t, ResponseError> required_u32(pugi::xml_node root, std::string_view name) {
  auto t = child_text(root, name);
  if (!t) return err(t.error());
  auto n = parse_u32(*t);
  if (!n) return err(ResponseError::integer(n.error()));
  return *n;
}
Result<uint16_t, ResponseError> required_u16(pugi::xml_node root, std::string_view name) {
  auto t = child_text(root, name);
  if (!t) return err(t.error());
  auto n = parse_u16(*t);
  if (!n) return err(ResponseError::integer(n.error()));
  return *n;
}
Result<Uuid, ResponseError> uuid_of(std::string_view text) {
  auto u = Uuid::parse(text);
  if (!u) return err(ResponseError::wrap(ResponseError::Kind::ParseUuidError, u.error()));
  return *u;
}
}  // namespace

Result<ServerInfoResponse, ResponseError> parse_server_info(std::string_view body) {
  pugi::xml_document doc;
  if (auto p = parse_xml(body, doc); !p) return err(p.error());
  HALVEX_TRY(root, check_root_status(doc));
  ServerInfoResponse info;

  HALVEX_TRY(state_text, child_text(root, "state"));

  if (auto mac_text = child_text(root, "mac"); !mac_text) {
    log::emit(log::Level::Warn, kTarget, {}, "failed to get mac from host response");
  } else {
    auto mac = MacAddress::parse(*mac_text);
    if (!mac) return err(ResponseError::mac(mac.error()));
    if (!mac->is_zero()) info.mac = *mac;
  }

  if (auto port_text = child_text(root, "ExternalPort"); !port_text) {
    log::emit(log::Level::Warn, kTarget, {}, "failed to get external port from host response",
              {{"error", port_text.error().text()}});
  } else {
    auto port = parse_u16(*port_text);
    if (!port) return err(ResponseError::integer(port.error()));
    info.external_port = *port;
  }

  HALVEX_TRY(version_text, child_text(root, "appversion"));
  auto version = parse_server_version(version_text);
  if (!version) return err(ResponseError::wrap(ResponseError::Kind::ParseServerVersionError, version.error().text()));
  info.app_version = *version;

  const bool game_uuid_present = has_child(root, "currentgameuuid");
  if (game_uuid_present) {
    auto t = child_text(root, "currentgameuuid");
    if (!t) {
      info.apollo_game_uuid = std::optional<Uuid>{};
    } else {
      HALVEX_TRY(u, uuid_of(*t));
      info.apollo_game_uuid = std::optional<Uuid>{u};
    }
  }

  bool permission_present = false;
  if (auto t = child_text(root, "Permission"); t) {
    auto n = parse_u32(*t);
    if (!n) return err(ResponseError::integer(n.error()));
    info.apollo_permissions = ApolloPermissions{*n & ApolloPermissions::KNOWN};
    permission_present = true;
  }

  if (auto t = child_text(root, "SunshineVersion"); t) info.foundation_sunshine_version = std::string(*t);
  if (auto t = child_text(root, "appListEtag"); t) info.foundation_app_list_etag = std::string(*t);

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
  if (mentions_mjolnir(state_text)) kind = ServerType::NvidiaGameStream;
  info.app_version.server_type = kind;

  HALVEX_TRY(host_name, child_text(root, "hostname"));
  info.host_name = std::string(host_name);
  HALVEX_TRY(gfe, child_text(root, "GfeVersion"));
  info.gfe_version = std::string(gfe);
  HALVEX_TRY(uid_text, child_text(root, "uniqueid"));
  HALVEX_TRY(uid, uuid_of(uid_text));
  info.unique_id = uid;
  HALVEX_TRY(https_port, required_u16(root, "HttpsPort"));
  info.https_port = https_port;
  HALVEX_TRY(luma, required_u32(root, "MaxLumaPixelsHEVC"));
  info.max_luma_pixels_hevc = luma;
  HALVEX_TRY(ip_text, child_text(root, "LocalIP"));
  auto ip = parse_ipv4(ip_text);
  if (!ip) return err(ResponseError::wrap(ResponseError::Kind::ParseAddrError, ip.error()));
  info.local_ip = *ip;
  HALVEX_TRY(codecs, required_u32(root, "ServerCodecModeSupport"));
  info.server_codec_mode_support = ServerCodecModeSupport{codecs};
  HALVEX_TRY(pair_status, required_u32(root, "PairStatus"));
  info.paired = pair_status != 0;
  HALVEX_TRY(current_game, required_u32(root, "currentgame"));
  info.current_game = current_game;

  auto state = parse_server_state(state_text);
  if (!state) return err(ResponseError::wrap(ResponseError::Kind::ParseServerStateError, state.error()));
  info.state = *state;
  return info;
}

}  // namespace halvex
