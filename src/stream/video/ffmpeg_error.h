#pragma once
// FFmpeg's error codes as text for the log.

#include <string>

namespace orvane::stream::video {

// av_strerror's message (invalid UTF-8 replaced), or "FFmpeg hatası <code>" when it has none.
std::string ffmpeg_error_text(int code);

}  // namespace orvane::stream::video
