#pragma once
// How the set-up opens the stream's media: the video decoder and the audio player the engine drives,
// and whether an HEVC decoder exists for the codec choice. The set-up takes them from here so that
// it never links the decoders itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/bindings/handlers.hpp"
#include "stream/common/video_backend.h"
#include "stream/metrics/stream_metrics.h"

namespace orvane::stream {

struct MediaOpeners {
  // Both answer the handler to hand to start_connection, or the error text the set-up wraps.
  std::function<base::Expected<std::unique_ptr<halvex::stream::VideoDecodeHandler>, std::string>(
      std::shared_ptr<StreamMetrics>, VideoBackend, std::uint32_t pixels)>
      open_video;
  std::function<base::Expected<std::unique_ptr<halvex::stream::AudioRenderHandler>, std::string>()> open_audio;
  std::function<bool()> hevc_decoder_available;  // the set-up's codec choice
  // The page's volume and mute for the player; empty where nothing plays.
  std::function<void(double volume, bool muted)> set_output_gain;
};

}  // namespace orvane::stream
