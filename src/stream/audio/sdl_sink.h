#pragma once
// The audio output through SDL, the decoder's default opener.

#include <memory>
#include <string>

#include "base/expected.h"
#include "stream/audio/audio_sink.h"

namespace orvane::stream::audio {

// The default playback device through SDL: starts SDL's audio subsystem on the main thread first
// (waiting at most 3 s; a start while another output still holds the subsystem restarts it once, so
// a device that went away is found afresh), then opens the device and logs which driver plays it.
// The subsystem stops again when the output that started it closes, so each stream finds the
// devices afresh and nothing of SDL's audio runs between streams.
base::Expected<std::unique_ptr<AudioSink>, std::string> open_sdl_sink(int sample_rate, int channels);

}  // namespace orvane::stream::audio
