#pragma once
// The program's stream media: FFmpeg's video decoder into the frame slot and its Opus decoder into
// the SDL player, as the connection set-up opens them.

#include <memory>

#include "shell/app_handle.h"
#include "stream/session/media_openers.h"

namespace orvane::stream {

// The audio output starts SDL's audio subsystem on the main thread, which it reaches through the app.
MediaOpeners ffmpeg_media_openers(std::shared_ptr<shell::AppHandle> app);

}  // namespace orvane::stream
