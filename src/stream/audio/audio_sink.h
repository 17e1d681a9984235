#pragma once
// Where the player's samples go: a playback device fed by queueing. The SDL device is the one in
// use; tests put a recording sink in its place.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/expected.h"

namespace orvane::stream::audio {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual std::int64_t queued_bytes() const = 0;
  virtual void queue(std::span<const float> samples) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
};

// Opens an output (paused) for interleaved float samples; the error is the whole warning line.
using SinkOpener =
    std::function<base::Expected<std::unique_ptr<AudioSink>, std::string>(int sample_rate, int channels)>;

}  // namespace orvane::stream::audio
