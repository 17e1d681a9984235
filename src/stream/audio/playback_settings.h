#pragma once
// The page's volume and mute, kept for the whole process so they also hold for outputs opened
// later. SDL2 has no stream gain, so the player scales its samples by the gain before queueing.

namespace orvane::stream::audio {

// The body of the page's stream_set_audio: any thread.
void set_output_gain(double volume, bool muted);

}  // namespace orvane::stream::audio
