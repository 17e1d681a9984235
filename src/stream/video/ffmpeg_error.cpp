/*
 * Turns an FFmpeg error code into text fit for the log, falling back to the bare number.
 */
#include "stream/video/ffmpeg_error.h"

#include "logging/utf8.h"

extern "C" {
#include <libavutil/error.h>
}

namespace orvane::stream::video {

std::string ffmpeg_error_text(int code) {
  char text[128] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "FFmpeg hatası " + std::to_string(code);
  return logging::decode_utf8_lossy(text);
}

}  // namespace orvane::stream::video
