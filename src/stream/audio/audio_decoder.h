#pragma once
// The stream's Opus decoder and player: decodes the host's packets with FFmpeg and queues the
// samples on a playback device under the playout controller, which keeps the queue short, primes
// and re-primes it, nudges the rate and notices an output that stopped pulling.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/audio/audio_sink.h"
#include "stream/audio/rate_resampler.h"
#include "stream/bindings/handlers.hpp"
#include "stream/playout/playout_controller.h"

extern "C" {
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
}

namespace orvane::stream::audio {

// What the player has done so far, for its statistics line and the media probe.
struct AudioFigures {
  std::uint64_t packets_given = 0;               // packets that reached the decoder
  std::uint64_t lost_packets = 0;                // empty packets (lost in the network)
  std::uint64_t reopen_count = 0;                // outputs reopened after they stopped pulling
  float level_peak = 0;                          // largest absolute sample since the last statistics line
  double queued_ms = 0;                          // on the output now
  std::optional<playout::PlayoutStats> playout;  // absent without an open output
};

class AudioDecoder final : public halvex::stream::AudioRenderHandler {
 public:
  // The decoder with SDL's default playback device and the steady clock.
  static base::Expected<std::unique_ptr<AudioDecoder>, std::string> create();
  static base::Expected<std::unique_ptr<AudioDecoder>, std::string> create(SinkOpener opener, const base::Clock& clock);
  ~AudioDecoder() override;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Reads only the host's configuration; 0 when the decoder is ready (the output may still be
  // missing: the stream then stays silent), -1 when the Opus decoder cannot be made.
  std::int32_t audio_init(std::uint8_t channel_count, std::uint16_t channel_mask,
                          const halvex::stream::OpusMultistreamConfig& config) override;
  void audio_start() override {}
  // Closes the output; the decoder stays.
  void audio_stop() override;
  // An empty packet is a lost one and plays one packet of silence.
  void play_packet(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timestamp) override;

  AudioFigures figures() const;
  // The statistics line as the player logs it every 2000 packets.
  std::string statistics_line() const;

 private:
  AudioDecoder(SinkOpener opener, const base::Clock& clock, AVPacket* packet, AVFrame* frame);
  void open_output(int sample_rate);
  void close_output();
  void submit();
  void log_opus_error(std::string_view call, int code);
  bool take_frame_samples();

  SinkOpener opener_;
  const base::Clock& clock_;
  std::unique_ptr<AudioSink> output_;
  std::optional<playout::PlayoutController> controller_;
  std::optional<RateResampler> resampler_;
  std::vector<float> samples_;
  std::vector<float> resampled_;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_;
  AVFrame* frame_;
  int channels_ = 2;
  std::size_t samples_per_frame_ = 0;
  int sample_rate_ = 48000;
  std::uint64_t error_count_ = 0;
  bool format_warned_ = false;
  AudioFigures figures_;
};

}  // namespace orvane::stream::audio
