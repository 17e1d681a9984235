/*
 * Fills the callbacks through which a connection set-up opens its video decoder and audio player.
 * The audio side is given its route to the main thread before the openers are handed out; each
 * opener passes a failure on as an error and a success as an owning pointer to the handler
 * interface.
 */
#include "stream/media/ffmpeg_media.h"

#include <utility>

#include "stream/audio/audio_decoder.h"
#include "stream/audio/main_thread_start.h"
#include "stream/audio/playback_settings.h"
#include "stream/video/video_decoder.h"

namespace orvane::stream {

MediaOpeners ffmpeg_media_openers(std::shared_ptr<shell::AppHandle> app) {
  // The poster shares ownership of the app, so the app lives at least as long as the stored
  // poster. A refused post comes back as false.
  audio::set_main_thread_poster([app = std::move(app)](std::function<void()> job) {
    return app->post_to_main_thread(std::move(job)).has_value();
  });
  MediaOpeners media;
  media.open_video =
      [](std::shared_ptr<StreamMetrics> metrics, VideoBackend backend,
         std::uint32_t pixels) -> base::Expected<std::unique_ptr<halvex::stream::VideoDecodeHandler>, std::string> {
    auto opened = video::VideoDecoder::open(std::move(metrics), backend, pixels);
    if (!opened) return base::unexpected(opened.error());
    return std::unique_ptr<halvex::stream::VideoDecodeHandler>(std::move(opened).value());
  };
  media.open_audio = []() -> base::Expected<std::unique_ptr<halvex::stream::AudioRenderHandler>, std::string> {
    auto created = audio::AudioDecoder::create();
    if (!created) return base::unexpected(created.error());
    return std::unique_ptr<halvex::stream::AudioRenderHandler>(std::move(created).value());
  };
  media.hevc_decoder_available = [] { return video::hevc_decoder_available(); };
  media.set_output_gain = [](double volume, bool muted) { audio::set_output_gain(volume, muted); };
  return media;
}

}  // namespace orvane::stream
