#pragma once
// The gain the player scales its samples by.

namespace orvane::stream::audio {

// 0 when muted, otherwise the volume within 0..1.
float output_gain();

// The gain of a volume and a mute switch.
float gain_of(double volume, bool muted);

}  // namespace orvane::stream::audio
