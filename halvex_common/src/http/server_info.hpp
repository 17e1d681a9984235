#pragma once
// The host's "/serverinfo" reply, its version and host kind, and the flag sets it carries.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <base/expected.h>

#include "http/reply_error.hpp"
#include "mac.hpp"
#include "uuid.hpp"

namespace halvex {

enum class ServerType : uint8_t { NvidiaGameStream = 0, Sunshine = 1, Apollo = 2, FoundationSunshine = 3 };
const char* server_type_name(ServerType type);

enum class ServerState : uint8_t { Busy = 0, Free = 1 };

struct ServerVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  int32_t sunshine_identifier = 0;
  ServerType server_type = ServerType::NvidiaGameStream;
  bool operator==(const ServerVersion&) const = default;
  // The four numbers joined by "."; what the streaming core is told.
  std::string to_text() const;
};

// The record with its fields, as logs show it.
std::string to_string(const ServerVersion& version);

base::Expected<ServerVersion, VersionParseError> parse_server_version(std::string_view text);
// Free or Busy by the text's last four characters.
base::Expected<ServerState, std::string> parse_server_state(std::string_view text);
bool mentions_mjolnir(std::string_view text);

struct ServerCodecModeSupport {
  static constexpr uint32_t H264 = 0x1;
  static constexpr uint32_t H264_HIGH8_444 = 0x40000;
  static constexpr uint32_t HEVC = 0x100;
  static constexpr uint32_t HEVC_MAIN10 = 0x200;
  static constexpr uint32_t AV1_MAIN8 = 0x10000;
  static constexpr uint32_t AV1_MAIN10 = 0x20000;
  static constexpr uint32_t HEVC_REXT8_444 = 0x80000;
  static constexpr uint32_t HEVC_REXT10_444 = 0x100000;
  static constexpr uint32_t AV1_HIGH8_444 = 0x200000;
  static constexpr uint32_t AV1_HIGH10_444 = 0x400000;
  static constexpr uint32_t MASK_HEVC = 0x180300;
  uint32_t bits = 0;
  bool contains(uint32_t flags) const { return (bits & flags) == flags; }
  bool operator==(const ServerCodecModeSupport&) const = default;
  std::string to_text() const;
};

// The record with its fields, as logs show it.
std::string to_string(const ServerCodecModeSupport& codecs);

struct ApolloPermissions {
  static constexpr uint32_t RESERVED = 0x1;
  static constexpr uint32_t INPUT = 0x100;
  static constexpr uint32_t INPUT_CONTROLLER = 0x100;
  static constexpr uint32_t INPUT_TOUCH = 0x200;
  static constexpr uint32_t INPUT_PEN = 0x400;
  static constexpr uint32_t INPUT_MOUSE = 0x800;
  static constexpr uint32_t INPUT_KEYBOARD = 0x1000;
  static constexpr uint32_t ALL_INPUTS = 0x1F00;
  static constexpr uint32_t OPERATION = 0x10000;
  static constexpr uint32_t CLIPBOARD_SET = 0x10000;
  static constexpr uint32_t CLIPBOARD_READ = 0x20000;
  static constexpr uint32_t FILE_UPLOAD = 0x40000;
  static constexpr uint32_t FILE_DOWNLOAD = 0x80000;
  static constexpr uint32_t SERVER_COMMAND = 0x100000;
  static constexpr uint32_t ALL_OPERATIONS = 0x1F0000;
  static constexpr uint32_t ACTION = 0x1000000;
  static constexpr uint32_t LIST = 0x1000000;
  static constexpr uint32_t VIEW = 0x2000000;
  static constexpr uint32_t LAUNCH = 0x4000000;
  static constexpr uint32_t ALLOW_VIEW = 0x6000000;
  static constexpr uint32_t ALL_ACTIONS = 0x7000000;
  static constexpr uint32_t DEFAULT = 0x3000000;
  static constexpr uint32_t NO = 0x0;
  static constexpr uint32_t ALL = 0x71F1F00;
  // Every bit that a flag names.
  static constexpr uint32_t KNOWN = 0x71F1F01;
  uint32_t bits = 0;
  bool contains(uint32_t flags) const { return (bits & flags) == flags; }
  bool operator==(const ApolloPermissions&) const = default;
  std::string to_text() const;
};

// The record with its fields, as logs show it.
std::string to_string(const ApolloPermissions& permissions);

struct Ipv4 {
  std::array<uint8_t, 4> octets{};
  bool operator==(const Ipv4&) const = default;
  std::string to_text() const;
};
base::Expected<Ipv4, std::string> parse_ipv4(std::string_view text);

struct ServerInfoResponse {
  std::string host_name;
  ServerVersion app_version;
  std::string gfe_version;
  Uuid unique_id;
  uint16_t https_port = 0;
  std::optional<uint16_t> external_port;
  uint32_t max_luma_pixels_hevc = 0;
  std::optional<MacAddress> mac;
  Ipv4 local_ip;
  ServerCodecModeSupport server_codec_mode_support;
  bool paired = false;
  uint32_t current_game = 0;
  ServerState state = ServerState::Busy;
  std::optional<ApolloPermissions> apollo_permissions;
  // Absent when the element is missing; present without a UUID when it has no text.
  std::optional<std::optional<Uuid>> apollo_game_uuid;
  std::optional<std::string> foundation_sunshine_version;
  std::optional<std::string> foundation_app_list_etag;
};

// The record with its fields, as logs show it.
std::string to_string(const ServerInfoResponse& info);

base::Expected<ServerInfoResponse, ResponseError> parse_server_info(std::string_view body);

}  // namespace halvex
