#pragma once
// Opus packets of known tones, encoded with libopus (an encoder independent of the decoder under
// test), and a Goertzel filter to tell which tone a channel carries.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvane::stream::audio::testing {

inline constexpr int kRate = 48000;
inline constexpr int kSamplesPerPacket = 240;  // 5 ms

// Stereo packets of 5 ms, a sine of left_hz on the left and right_hz on the right at 0.5 amplitude.
inline std::vector<std::vector<std::uint8_t>> stereo_tone_packets(double left_hz, double right_hz, int packets) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = kRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLT;
  ctx->bit_rate = 128000;
  av_channel_layout_default(&ctx->ch_layout, 2);
  av_opt_set(ctx->priv_data, "frame_duration", "5", 0);
  std::vector<std::vector<std::uint8_t>> out;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::int64_t at = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int p = 0; p < packets + 4; ++p) {  // a few more: the encoder holds some samples back
    frame->nb_samples = kSamplesPerPacket;
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = kRate;
    av_channel_layout_default(&frame->ch_layout, 2);
    av_frame_get_buffer(frame, 0);
    auto* samples = reinterpret_cast<float*>(frame->data[0]);
    for (int i = 0; i < kSamplesPerPacket; ++i, ++at) {
      const double t = static_cast<double>(at) / kRate;
      samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * left_hz * t));
      samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * right_hz * t));
    }
    frame->pts = at;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  out.resize(std::min<std::size_t>(out.size(), static_cast<std::size_t>(packets)));
  return out;
}

// Relative power of one frequency in one channel of interleaved samples.
inline double tone_power(std::span<const float> interleaved, int channels, int channel, double hz, int rate = kRate) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size();
       i += static_cast<std::size_t>(channels), ++n) {
    const double s = interleaved[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (n == 0) return 0;
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(n) * static_cast<double>(n));
}

}  // namespace orvane::stream::audio::testing
