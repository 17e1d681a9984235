/*
 * Assembles the Opus identification header byte by byte from the host's layout, bringing the
 * channel count, stream counts and a negative rate into range before they are written.
 */
#include "stream/audio/opus_head.h"

#include <algorithm>
#include <array>

#include "base/byte_order.h"

namespace orvane::stream::audio {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kChannelsAt = 9;
constexpr std::size_t kSampleRateAt = 12;
constexpr std::size_t kFamilyAt = 18;
constexpr std::size_t kFamilyZeroSize = 19;

// Saturates where a bare cast would wrap: 256 gives 255, not 0.
std::uint8_t byte_count(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

int stream_channels(std::int32_t host_channel_count) {
  return std::clamp(host_channel_count, 1, kMaxChannels);
}

std::int32_t stream_sample_rate(std::int32_t host_sample_rate) {
  return host_sample_rate < 0 ? kDefaultSampleRate : host_sample_rate;
}

std::vector<std::uint8_t> opus_head(const halvex::stream::OpusMultistreamConfig& config) {
  const int channels = stream_channels(config.channel_count);
  // Two streams need family 1 even for stereo, because the 19-byte form has no room for stream
  // counts or a mapping.
  const bool multistream = channels >= 3 || config.streams >= 2;
  std::vector<std::uint8_t> head(kFamilyZeroSize, 0);
  std::copy(kMagic.begin(), kMagic.end(), head.begin());
  head[kMagic.size()] = kVersion;
  head[kChannelsAt] = static_cast<std::uint8_t>(channels);
  // Pre-skip (bytes 10-11) and output gain (16-17) stay 0.
  base::store_le32(head.data() + kSampleRateAt, static_cast<std::uint32_t>(stream_sample_rate(config.sample_rate)));
  if (!multistream) return head;
  head[kFamilyAt] = 1;
  head.push_back(byte_count(config.streams));
  head.push_back(byte_count(config.coupled_streams));
  // The clamp to kMaxChannels keeps this copy inside the eight-entry table. Six channels give 19 +
  // 2 + 6 = 27 bytes.
  head.insert(head.end(), config.mapping.begin(), config.mapping.begin() + channels);
  return head;
}

}  // namespace orvane::stream::audio
