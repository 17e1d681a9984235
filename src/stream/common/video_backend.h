#pragma once
// Which decoder the stream's video goes to. The connection set-up picks it from the environment at
// every start; the video decoder honours it, falling back to software where hardware cannot open.

#include <cstdint>

namespace orvane::stream {

enum class VideoBackend : std::uint8_t { Automatic = 0, Software = 1, Hardware = 2 };

}  // namespace orvane::stream
