#pragma once
// The Opus identification header (RFC 7845) the decoder is opened with, built from the host's
// audio layout. Every host figure is range-checked before it sizes anything.

#include <cstdint>
#include <vector>

#include "stream/bindings/handlers.hpp"

namespace orvane::stream::audio {

inline constexpr int kMaxChannels = 8;  // the host's mapping table has eight entries
inline constexpr std::int32_t kDefaultSampleRate = 48000;

// The host's channel count within 1..8 (0 or less plays as mono).
int stream_channels(std::int32_t host_channel_count);
// The host's sample rate, 48000 when it gives a negative one.
std::int32_t stream_sample_rate(std::int32_t host_sample_rate);

// 19 bytes with mapping family 0 (one or two channels in one stream); 21 plus the channel count
// with family 1 (three or more channels, or two or more streams).
std::vector<std::uint8_t> opus_head(const halvex::stream::OpusMultistreamConfig& config);

}  // namespace orvane::stream::audio
