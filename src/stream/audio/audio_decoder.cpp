/*
 * Decodes Opus packets to float samples with FFmpeg and feeds them to an output obtained from the
 * sink opener. audio_init opens the decoder and then the output; play_packet then fills samples_
 * from each packet, and submit applies the gain, resamples and follows the playout controller's
 * decision to queue, pause, resume or reopen. Decoder and output have separate lives: with no
 * output open, packets are still decoded but their samples are dropped. The samples_ buffer is
 * shared by these steps and refilled for each block.
 */
#include "stream/audio/audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "logging/log.h"
#include "stream/audio/opus_head.h"
#include "stream/audio/output_gain.h"
#include "stream/audio/playback_settings.h"
#include "stream/audio/sdl_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace orvane::stream::audio {
namespace {

constexpr std::string_view kTarget = "stream.audio";
// FFmpeg takes the packet size as an int, so a larger span could not be passed on intact.
constexpr std::size_t kMaxPacketBytes = std::numeric_limits<int>::max();
// The longest Opus packet is 120 ms; at 48 kHz that is 5760 samples per channel. A host figure
// above it is not believed when it sizes the silence of a lost packet.
constexpr std::int32_t kMaxSamplesPerFrame = 5760;
constexpr std::uint64_t kStatisticsEvery = 2000;
constexpr std::size_t kBytesPerSample = sizeof(float);
// Queueing this many samples or more would overflow the output's 32-bit byte count.
constexpr std::size_t kMaxQueuedSamples = std::size_t{1} << 29;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

base::Expected<std::unique_ptr<AudioDecoder>, std::string> AudioDecoder::create() {
  return create(&open_sdl_sink, base::steady_clock());
}

base::Expected<std::unique_ptr<AudioDecoder>, std::string> AudioDecoder::create(SinkOpener opener,
                                                                                const base::Clock& clock) {
  if (avcodec_find_decoder(AV_CODEC_ID_OPUS) == nullptr) {
    return base::unexpected(std::string("FFmpeg'de Opus çözücüsü yok"));
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (packet == nullptr || frame == nullptr) {
    // Either pointer may be null here; FFmpeg's free functions accept that, so one branch covers
    // both failures.
    av_packet_free(&packet);
    av_frame_free(&frame);
    return base::unexpected(std::string("FFmpeg paket/kare ayrılamadı"));
  }
  // From here the decoder owns the packet and the frame, and its destructor frees them.
  return std::unique_ptr<AudioDecoder>(new AudioDecoder(std::move(opener), clock, packet, frame));
}

AudioDecoder::AudioDecoder(SinkOpener opener, const base::Clock& clock, AVPacket* packet, AVFrame* frame)
    : opener_(std::move(opener)), clock_(clock), packet_(packet), frame_(frame) {}

AudioDecoder::~AudioDecoder() {
  close_output();
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

std::int32_t AudioDecoder::audio_init(std::uint8_t, std::uint16_t,
                                      const halvex::stream::OpusMultistreamConfig& config) {
  const int channels = stream_channels(config.channel_count);
  channels_ = channels;
  // A negative figure becomes 0, which turns off silence for lost packets; 240 stays 240, and 9000
  // becomes 5760.
  samples_per_frame_ = static_cast<std::size_t>(std::clamp(config.samples_per_frame, 0, kMaxSamplesPerFrame));
  const std::vector<std::uint8_t> head = opus_head(config);

  // The old decoder goes before the new one is tried. If opening fails, codec_ stays null and
  // play_packet returns at once.
  avcodec_free_context(&codec_);
  std::string failure;
  AVCodecContext* context = nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_OPUS);
  if (codec != nullptr) context = avcodec_alloc_context3(codec);
  if (context == nullptr) {
    failure = "çözücü bağlamı ayrılamadı";
  } else {
    // FFmpeg requires zeroed padding after the extra data, because its readers may run past the
    // end. The context takes ownership, so freeing the context frees this block too.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(head.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) {
      failure = "ek veri ayrılamadı";
      avcodec_free_context(&context);
    } else {
      std::memcpy(context->extradata, head.data(), head.size());
      context->extradata_size = static_cast<int>(head.size());
      context->sample_rate = stream_sample_rate(config.sample_rate);
      av_channel_layout_default(&context->ch_layout, channels);
      const int opened = avcodec_open2(context, codec, nullptr);
      if (opened < 0) {
        failure = "avcodec_open2: FFmpeg hatası " + std::to_string(opened);
        avcodec_free_context(&context);
      }
    }
  }
  if (context == nullptr) {
    logging::warn(kTarget, "FFmpeg Opus çözücüsü açılamadı: " + failure);
    return -1;
  }
  // Stored only after a successful open, so a non-null codec_ is ready to take packets.
  codec_ = context;
  logging::info(kTarget, "ses: FFmpeg opus, " + std::to_string(channels) + " kanal, " + std::to_string(config.streams) +
                             " akış (" + std::to_string(config.coupled_streams) +
                             " çift) → SDL (sunucu: " + halvex::stream::to_string(config) + ")");
  // A failure to open the output is logged there but does not fail the initialisation, which still
  // returns 0.
  open_output(config.sample_rate);
  return 0;
}

void AudioDecoder::open_output(int sample_rate) {
  close_output();
  // The rate is kept as given, before conversion, so that a reopen after a stall can pass it in
  // again. It is set before the opener runs and so survives a failed attempt.
  sample_rate_ = sample_rate;
  const int rate = stream_sample_rate(sample_rate);
  auto sink = opener_(rate, channels_);
  if (!sink) {
    logging::warn(kTarget, sink.error());
    return;
  }
  output_ = std::move(*sink);
  // At 48000 Hz with 2 channels of 4-byte floats this is 384 bytes per millisecond, the factor
  // that turns queued bytes into time.
  const double bytes_per_ms = static_cast<double>(rate) * channels_ * kBytesPerSample / 1000.0;
  // Controller and resampler start afresh with each output, so no rate or history carries over
  // from the previous one.
  controller_.emplace(bytes_per_ms);
  resampler_.emplace(rate, channels_);
}

void AudioDecoder::close_output() {
  controller_.reset();
  resampler_.reset();
  output_.reset();
}

// The decoder context stays; packets that arrive afterwards are decoded without output until
// audio_init opens one again.
void AudioDecoder::audio_stop() {
  close_output();
}

void AudioDecoder::log_opus_error(std::string_view call, int code) {
  error_count_ += 1;
  // Errors 1 to 5 are logged, then 500, 1000 and so on, so a lasting fault does not flood the log.
  // Send and receive errors share the one count.
  if (error_count_ <= 5 || error_count_ % 500 == 0) {
    logging::warn(kTarget, "FFmpeg " + std::string(call) + ": hata " + std::to_string(code) + " (toplam " +
                               std::to_string(error_count_) + ")");
  }
}

void AudioDecoder::play_packet(std::span<const std::uint8_t> bytes, std::chrono::milliseconds) {
  if (codec_ == nullptr) return;
  // An empty span stands for a lost packet. It never reaches the decoder; one frame of silence
  // takes its place, for example 240 samples on 2 channels as 480 zeros, so that the queue keeps
  // being fed.
  if (bytes.empty()) {
    figures_.lost_packets += 1;
    if (output_ && samples_per_frame_ != 0) {
      samples_.assign(samples_per_frame_ * static_cast<std::size_t>(channels_), 0.0F);
      submit();
    }
    return;
  }
  if (bytes.size() > kMaxPacketBytes) return;
  // Allocates a buffer with the padding FFmpeg needs, which the caller's span need not have.
  if (av_new_packet(packet_, static_cast<int>(bytes.size())) < 0) return;
  std::memcpy(packet_->data, bytes.data(), bytes.size());
  const int sent = avcodec_send_packet(codec_, packet_);
  // The decoder holds its own reference to whatever it still needs, so packet_ can be released and
  // used again for the next call.
  av_packet_unref(packet_);
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    log_opus_error("avcodec_send_packet", sent);
    return;
  }
  // One packet may yield several frames or none. EAGAIN is the normal end: the decoder wants more
  // input.
  while (true) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) {
      log_opus_error("avcodec_receive_frame", received);
      break;
    }
    // Frames are received even without an output, so the decoder is drained and can take the next
    // packet.
    if (output_ && take_frame_samples()) submit();
    av_frame_unref(frame_);
  }
  figures_.packets_given += 1;
  // Reports on packet 1, then on 2000, 4000 and so on. The peak is cleared only after a report, so
  // it covers the time since the last one, and keeps growing while the info level is off.
  if ((figures_.packets_given == 1 || figures_.packets_given % kStatisticsEvery == 0) &&
      logging::enabled(logging::Level::Info, kTarget)) {
    logging::info(kTarget, statistics_line());
    figures_.level_peak = 0;
  }
}

// Interleaves the received frame into samples_; false when the frame is to be skipped.
bool AudioDecoder::take_frame_samples() {
  const int frame_channels = std::max(frame_->ch_layout.nb_channels, 0);
  // A frame with another channel count would not fit the layout the output was opened with.
  if (frame_->nb_samples < 1 || frame_channels != channels_) return false;
  const auto count = static_cast<std::size_t>(frame_->nb_samples);
  const auto channels = static_cast<std::size_t>(channels_);
  samples_.assign(count * channels, 0.0F);
  if (frame_->format == AV_SAMPLE_FMT_FLT) {
    std::memcpy(samples_.data(), frame_->data[0], samples_.size() * kBytesPerSample);
  } else if (frame_->format == AV_SAMPLE_FMT_FLTP) {
    for (std::size_t c = 0; c < channels; ++c) {
      const auto* plane = reinterpret_cast<const float*>(frame_->extended_data[c]);
      // Planar to interleaved: with 2 channels, sample 1 of channel 1 lands at index 1 * 2 + 1 =
      // 3.
      for (std::size_t j = 0; j < count; ++j) samples_[j * channels + c] = plane[j];
    }
  } else {
    // Warns once in the decoder's lifetime, since the same format would probably return with each
    // frame.
    if (!format_warned_) {
      format_warned_ = true;
      logging::warn(kTarget, "FFmpeg: desteklenmeyen ses biçimi (AVSampleFormat " + std::to_string(frame_->format) +
                                 "); ses atlanıyor");
    }
    return false;
  }
  // Measured before submit applies the gain, so the peak describes the decoded stream and not the
  // volume heard.
  for (float s : samples_) {
    const float level = std::fabs(s);
    if (level > figures_.level_peak) figures_.level_peak = level;  // false for a value that is not a number
  }
  return true;
}

void AudioDecoder::submit() {
  if (!output_ || !controller_) return;
  const float gain = output_gain();
  if (gain != 1.0F) {
    // Scaling in place is fine because samples_ is filled anew before each submit.
    for (float& s : samples_) s *= gain;
  }
  const std::span<const float> block = resampler_->process(samples_, resampled_);
  // Read before this block is queued; the controller gets the waiting and the incoming bytes as
  // separate figures.
  const std::int64_t queued = output_->queued_bytes();
  const auto incoming = static_cast<std::int64_t>(block.size() * kBytesPerSample);
  const playout::PlayoutDecision decision = controller_->decide(queued, incoming, clock_.now_us());
  if (decision.stalled) {
    figures_.reopen_count += 1;
    logging::warn(kTarget, "ses çıkışı veri çekmiyor (aygıt kopmuş olabilir), yeniden açılıyor (" +
                               std::to_string(figures_.reopen_count) + ". kez)");
    // Replaces the output, controller and resampler, so nothing after this may use the old
    // decision or block. The current block is dropped.
    open_output(sample_rate_);
    return;
  }
  if (decision.put) output_->queue(block.size() < kMaxQueuedSamples ? block : block.first(0));
  if (decision.device == playout::DeviceAction::Pause) output_->pause();
  if (decision.device == playout::DeviceAction::Resume) output_->resume();
  // Comes after the block was resampled, so the new rate first applies to the next one.
  if (decision.set_rate) resampler_->set_rate(decision.rate);
}

AudioFigures AudioDecoder::figures() const {
  AudioFigures figures = figures_;
  // Without an output, playout stays unset, and the statistics line shows zeros in its place.
  if (output_ && controller_) {
    figures.queued_ms = static_cast<double>(output_->queued_bytes()) / controller_->bytes_per_ms();
    figures.playout = controller_->stats();
  }
  return figures;
}

std::string AudioDecoder::statistics_line() const {
  const AudioFigures f = figures();
  const playout::PlayoutStats p = f.playout.value_or(playout::PlayoutStats{0, 0, 0, 0, 0, 0, 0.0F});
  // Rounding down first keeps 12.9 ms at 12, where formatting with no decimals alone would print
  // 13.
  return "ses: " + std::to_string(f.packets_given) + " paket verildi, tepe " + fixed(f.level_peak, 3) + ", kuyrukta ~" +
         fixed(std::floor(f.queued_ms), 0) + " ms, pay ~" + fixed(p.window_min_ms, 0) + " ms (alt " +
         fixed(p.target_ms, 0) + "), çekme ~" + fixed(p.pull_peak_ms, 0) + " ms, hız ×" + fixed(p.rate, 3) + " (" +
         std::to_string(p.rate_changes) + " değişim), kayıp " + std::to_string(f.lost_packets) + ", yeniden dolum " +
         std::to_string(p.reprimes) + ", atılan " + std::to_string(p.discarded);
}

}  // namespace orvane::stream::audio
