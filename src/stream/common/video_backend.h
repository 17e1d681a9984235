#pragma once
// Which decoder the stream's video goes to. The connection set-up picks it from the environment at
// every start; the video decoder honours it, falling back to software where hardware cannot open.

#include <cstdint>
#include <cstring>

namespace orvane::stream {

enum class VideoBackend : std::uint8_t { Automatic = 0, Software = 1, Hardware = 2 };

// ORVANE_VIDEO_BACKEND: exactly "ffmpeg-hw" forces hardware, exactly "ffmpeg-sw" software; anything
// else, or nothing, leaves the choice automatic.
inline VideoBackend video_backend_from(const char* value) {
  if (value == nullptr) return VideoBackend::Automatic;
  if (std::strcmp(value, "ffmpeg-sw") == 0) return VideoBackend::Software;
  if (std::strcmp(value, "ffmpeg-hw") == 0) return VideoBackend::Hardware;
  return VideoBackend::Automatic;
}

}  // namespace orvane::stream
