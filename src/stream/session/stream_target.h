#pragma once
// What the page asks to stream, as the stream session reads it. Absent values keep their defaults,
// which are applied where the values are used.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::stream {

inline constexpr std::uint16_t kDefaultHttpPort = 47989;
inline constexpr std::uint32_t kDefaultWidth = 1920;
inline constexpr std::uint32_t kDefaultHeight = 1080;
inline constexpr std::uint32_t kDefaultFps = 60;
inline constexpr std::uint32_t kDefaultBitrateKbps = 20000;
inline constexpr const char* kDefaultAppTitle = "Desktop";

struct StreamTarget {
  std::string host{};
  std::optional<std::uint16_t> port{};
  std::optional<std::string> app{};
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  std::optional<std::uint32_t> fps{};
  std::optional<std::uint32_t> bitrate_kbps{};
  std::optional<std::string> codec{};
  std::optional<std::string> identity_key{};

  std::uint16_t http_port() const { return port.value_or(kDefaultHttpPort); }
};

// The key the host's pinned certificate is filed under: identityKey, untrimmed, when it holds a
// character other than white space, else the host text.
std::string store_key(const StreamTarget& target);

}  // namespace orvane::stream
