#pragma once
// The audio output through SDL, the decoder's default opener.

#include <memory>
#include <string>

#include "base/expected.h"
#include "stream/audio/audio_sink.h"

namespace orvane::stream::audio {

// The default playback device through SDL: starts SDL's audio subsystem on the main thread first
// (waiting at most 3 s; every start after a successful one restarts the subsystem once, so a device
// that went away is found afresh), then opens the device and logs which driver plays it.
base::Expected<std::unique_ptr<AudioSink>, std::string> open_sdl_sink(int sample_rate, int channels);

}  // namespace orvane::stream::audio
