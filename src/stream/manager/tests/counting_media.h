#pragma once
// Media that decode nothing: the video handler reports every frame to the metrics as submitted and
// decoded (so the counters move and the stall watch sees pictures), the audio handler accepts packets.

#include "base/clock.h"
#include "stream/session/media_openers.h"

namespace orvane::stream {

MediaOpeners counting_media_openers(const base::Clock& clock = base::steady_clock());

}  // namespace orvane::stream
