/*
 * Decodes H.264 or HEVC units with FFmpeg, on a VAAPI device or in slice threads, and publishes
 * the pictures to a slot. open() settles the backend for the decoder's life and video_setup()
 * builds a codec context for a stream; without a context submit_frame() ignores its input. A unit
 * is copied into packet_ and sent, and the pictures that are ready are drained through frame_
 * within the same call. A codec error sets awaiting_idr_, which drops predicted frames until a key
 * frame comes; submit_frame() asks for one by answering -1.
 */
#include "stream/video/video_decoder.h"

#include <cstring>
#include <limits>
#include <thread>

#include "logging/log.h"
#include "stream/video/backend_choice.h"
#include "stream/video/ffmpeg_error.h"
#include "stream/video/large_page_frames.h"
#include "stream/video/summary_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace orvane::stream::video {
namespace {

namespace format = halvex::stream::VideoFormat;

constexpr std::string_view kTarget = "stream.video";
constexpr std::string_view kHardwareName = "vaapi";
constexpr std::uint64_t kIdrRequestGapUs = 200'000;
// av_new_packet takes its size as an int, so a larger sum has to be refused before the cast.
constexpr std::size_t kMaxAccessUnitBytes = std::numeric_limits<int>::max();

std::string format_name(std::uint32_t bit) {
  switch (bit) {
    case format::H264: return "H264";
    case format::H264High8_444: return "H264High8_444";
    case format::H265: return "H265";
    case format::H265Main10: return "H265Main10";
    case format::H265Rext8_444: return "H265Rext8_444";
    case format::H265Rext10_444: return "H265Rext10_444";
    case format::Av1Main8: return "Av1Main8";
    case format::Av1Main10: return "Av1Main10";
    case format::Av1High8_444: return "Av1High8_444";
    case format::Av1High10_444: return "Av1High10_444";
    default:
      // The switch compares the whole value, so a combination of bits ends here as well: H264 with
      // H265 would read 0x0101.
      return "0x" + [bit] {
        char text[16];
        std::snprintf(text, sizeof text, "%04X", bit);
        return std::string(text);
      }();
  }
}

// The codec context's format choice: the VAAPI surface when offered, else FFmpeg's own pick.
AVPixelFormat pick_hw_format(AVCodecContext* context, const AVPixelFormat* offered) {
  // FFmpeg ends the list with AV_PIX_FMT_NONE. When no VAAPI surface is on offer the default pick
  // lets decoding go on, and receive_pictures() takes software pictures from such a context too.
  for (const AVPixelFormat* f = offered; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  return offered == nullptr ? AV_PIX_FMT_NONE : avcodec_default_get_format(context, offered);
}

// Both 4:2:0 planar formats share one plane layout and differ only in sample range. Formats
// without a layout, 10-bit ones among them, give nullopt and their pictures are dropped.
std::optional<PixelLayout> layout_of(int pixel_format) {
  switch (pixel_format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return PixelLayout::I420;
    case AV_PIX_FMT_NV12: return PixelLayout::Nv12;
    default: return std::nullopt;
  }
}

}  // namespace

bool hevc_decoder_available() {
  return avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr;
}

base::Expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open(std::shared_ptr<StreamMetrics> metrics,
                                                                              VideoBackend backend,
                                                                              std::uint32_t pixels) {
  // hardware_concurrency() may answer 0 when the count is not known; the other overload allows for
  // that.
  return open(std::move(metrics), backend, pixels,
              DecoderSurroundings{base::steady_clock(), latest_frame_slot(), std::thread::hardware_concurrency()});
}

base::Expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open(std::shared_ptr<StreamMetrics> metrics,
                                                                              VideoBackend backend,
                                                                              std::uint32_t pixels,
                                                                              const DecoderSurroundings& surroundings) {
  // H.264 is the one codec the decoder cannot do without; HEVC is merely left out of
  // supported_formats() when it is missing.
  if (avcodec_find_decoder(AV_CODEC_ID_H264) == nullptr) {
    return base::unexpected(std::string("FFmpeg'de H.264 çözücüsü yok"));
  }
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder(std::move(metrics), surroundings));
  // Raised to 1 for the backend choice and the log line. software_threads() gets the raw count and
  // treats 0 as one thread itself.
  const unsigned processors = std::max(surroundings.processors, 1U);
  BackendChoice choice = choose_backend(backend, pixels, processors);
  if (choice.hardware) {
    const int made = av_hwdevice_ctx_create(&decoder->hw_device_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    // Not an error for the caller: hw_device_ stays null, so the branch below sets up software
    // decoding, and the reason in the log names both the choice and the failure.
    if (made < 0) {
      logging::warn(kTarget, "FFmpeg: " + std::string(kHardwareName) + " aygıtı açılamadı (" + ffmpeg_error_text(made) +
                                 "), yazılım decode");
      choice.reason += "; " + std::string(kHardwareName) + " açılamadı";
    }
  }
  if (decoder->hw_device_ != nullptr) {
    decoder->decoder_name_ = kHardwareName;
  } else {
    const SoftwareThreads threads = software_threads(surroundings.processors);
    // Empty with a single thread. The same number later becomes the codec's thread count and the
    // slice count offered to the host, so that each thread can have a slice of its own.
    decoder->slices_per_frame_ = threads.slices_per_frame;
    if (threads.slices_per_frame) {
      logging::info(kTarget, "yazılım decode: makineden kare başına " + std::to_string(threads.threads) +
                                 " dilim isteniyor (" + std::to_string(processors) + " çekirdek)");
    }
    decoder->decoder_name_ = "yazılım, " + std::to_string(threads.slices_per_frame.value_or(1)) + " iş parçacığı";
  }
  decoder->packet_ = av_packet_alloc();
  decoder->frame_ = av_frame_alloc();
  if (decoder->packet_ == nullptr || decoder->frame_ == nullptr) {
    return base::unexpected(std::string("FFmpeg paket/kare ayrılamadı"));
  }
  logging::info(kTarget, "video çözücü seçildi: FFmpeg (" + decoder->decoder_name_ + ") — " + choice.reason);
  return decoder;
}

VideoDecoder::VideoDecoder(std::shared_ptr<StreamMetrics> metrics, const DecoderSurroundings& surroundings)
    : metrics_(std::move(metrics)), clock_(surroundings.clock), slot_(surroundings.slot) {}

VideoDecoder::~VideoDecoder() {
  // The slot outlives the decoder, so its picture is withdrawn here. The codec context is freed in
  // this body, before the member frame_buffers_ is destroyed, because the pool must outlive the
  // context it serves.
  slot_.clear();
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_buffer_unref(&hw_device_);
  stop_summary();
}

void VideoDecoder::stop_summary() {
  // Signals and lets go without joining, as the thread is detached and holds its own handles.
  // Without a running summary this does nothing, so it may be called repeatedly.
  if (summary_) summary_->stop();
  summary_.reset();
}

std::int32_t VideoDecoder::video_setup(const halvex::stream::VideoSetup& setup) {
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  std::string media_type;
  std::string codec_constant;
  if (setup.format == format::H264) {
    codec_id = AV_CODEC_ID_H264;
    media_type = "video/x-h264";
    codec_constant = "AV_CODEC_ID_H264";
  } else if (setup.format == format::H265) {
    codec_id = AV_CODEC_ID_HEVC;
    media_type = "video/x-h265";
    codec_constant = "AV_CODEC_ID_HEVC";
  } else {
    logging::warn(kTarget, "FFmpeg: desteklenmeyen video formatı " + format_name(setup.format));
    return -1;
  }
  // Also sets codec_ to null, so if opening fails below, submit_frame() ignores units instead of
  // feeding the last stream's context.
  avcodec_free_context(&codec_);

  std::string failure;
  const AVCodec* codec = avcodec_find_decoder(codec_id);
  AVCodecContext* context = codec == nullptr ? nullptr : avcodec_alloc_context3(codec);
  if (codec == nullptr) {
    failure = codec_constant + " çözücüsü yok";
  } else if (context == nullptr) {
    failure = "çözücü bağlamı ayrılamadı";
  } else {
    context->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
    context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    // Makes FFmpeg return the errors it detects as codes; submit_frame() relies on those codes to
    // ask for a key frame.
    context->err_recognition = AV_EF_EXPLODE;
    if (hw_device_ != nullptr) {
      // The context gets a reference of its own, released with it; hw_device_ stays for the next
      // set-up.
      context->hw_device_ctx = av_buffer_ref(hw_device_);
      context->get_format = pick_hw_format;
    } else {
      // Slice threads share the work within one picture. Frame threads would hold pictures back
      // and add delay.
      context->thread_type = FF_THREAD_SLICE;
      context->thread_count = static_cast<int>(slices_per_frame_.value_or(1));
      // Made once and kept across set-ups. It has to be attached before avcodec_open2.
      if (!frame_buffers_) frame_buffers_ = std::make_unique<LargePageFrames>();
      frame_buffers_->serve(context);
    }
    const int opened = avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
      failure = "avcodec_open2: " + ffmpeg_error_text(opened);
      // Sets context to null, so that all three failures meet in the check below.
      avcodec_free_context(&context);
    }
  }
  if (context == nullptr) {
    logging::warn(kTarget, "FFmpeg çözücüsü açılamadı: " + failure);
    return -1;
  }
  codec_ = context;
  const std::string decoder_text = "ffmpeg (" + decoder_name_ + ")";
  // A negative value becomes 0 here; cast directly, -1 would turn into 4,294,967,295.
  const auto dimension = [](std::int32_t v) { return static_cast<std::uint32_t>(v > 0 ? v : 0); };
  metrics_->reset_for_stream(PipelineInfo{media_type, decoder_text, "SDL", dimension(setup.width),
                                          dimension(setup.height), dimension(setup.redraw_rate), std::nullopt,
                                          std::nullopt});
  // The next picture reports its layout and size again, since the new stream may differ.
  caps_logged_ = false;

  // The last stream's summary ends before a new one starts. If the new thread cannot start, the
  // stream still runs, only without summary lines.
  stop_summary();
  auto summary = SummaryThread::start(metrics_);
  if (summary) {
    summary_ = std::move(*summary);
  } else {
    logging::warn(kTarget, "özet iş parçacığı açılamadı: " + summary.error());
  }
  logging::info(kTarget, "video pipeline: " + media_type + " " + std::to_string(setup.width) + "x" +
                             std::to_string(setup.height) + "@" + std::to_string(setup.redraw_rate) + " → " +
                             decoder_text + " → SDL");
  return 0;
}

std::int32_t VideoDecoder::request_key_frame() {
  const std::uint64_t now = clock_.now_us();
  // Within 200 ms of the last request the answer is 0 and the time is left alone, so the gap runs
  // from the last request actually made. A request at exactly 200,000 µs passes, and so does one
  // when the clock reads earlier than the last.
  if (last_idr_request_us_ && now >= *last_idr_request_us_ && now - *last_idr_request_us_ < kIdrRequestGapUs) {
    return 0;
  }
  last_idr_request_us_ = now;
  metrics_->record_idr_request();
  return -1;
}

void VideoDecoder::log_ffmpeg_error(std::string_view call, int code) {
  error_count_ += 1;
  if (error_count_ <= 5 || error_count_ % 100 == 0) {
    logging::warn(kTarget, "FFmpeg " + std::string(call) + ": " + ffmpeg_error_text(code) + " (toplam " +
                               std::to_string(error_count_) + " hata)");
  }
}

std::int32_t VideoDecoder::fail(std::string_view call, int code) {
  log_ffmpeg_error(call, code);
  // Predicted frames build on pictures that are now missing or damaged, so they are dropped until
  // a key frame arrives.
  awaiting_idr_ = true;
  return request_key_frame();
}

std::int32_t VideoDecoder::submit_frame(halvex::stream::EncodedFrame frame) {
  // Taken on entry, so that the submit time covers copying the chunks into the packet.
  const std::uint64_t t0 = clock_.now_us();
  if (codec_ == nullptr) return 0;
  const bool key = frame.frame_kind == halvex::stream::FrameKind::Key;
  if (awaiting_idr_) {
    if (!key) {
      metrics_->record_awaiting_idr_drop();
      return request_key_frame();
    }
    // The wait ends before the key frame is decoded. Should it fail, fail() starts a new wait and,
    // with the last request forgotten, asks again at once.
    awaiting_idr_ = false;
    last_idr_request_us_.reset();
  }
  std::size_t total = 0;
  // The chunks are joined into one packet, so their sizes are summed first to allocate it in one
  // go.
  for (const auto& chunk : frame.chunks) total += chunk.bytes.size();
  if (total > kMaxAccessUnitBytes) return 0;
  if (av_new_packet(packet_, static_cast<int>(total)) < 0) return 0;
  std::size_t at = 0;
  for (const auto& chunk : frame.chunks) {
    if (!chunk.bytes.empty()) std::memcpy(packet_->data + at, chunk.bytes.data(), chunk.bytes.size());
    at += chunk.bytes.size();
  }
  // Nanoseconds: a display time of 16,667 µs becomes 16,667,000. FFmpeg hands the value back with
  // the picture, which ties the decoded picture to this submission.
  const std::int64_t pts = std::chrono::duration_cast<std::chrono::nanoseconds>(frame.display_at).count();
  packet_->pts = pts;
  if (key) packet_->flags |= AV_PKT_FLAG_KEY;

  SubmitSample sample;
  const std::uint64_t now = clock_.now_us();
  sample.submit = std::chrono::microseconds(now > t0 ? now - t0 : 0);
  if (frame.host_latency) sample.host_latency = *frame.host_latency;
  sample.assembly = frame.assembly_time;
  sample.last_packet = frame.receive_time;
  sample.queue = frame.queue_time;
  sample.timestamp = pts;
  sample.frame_index = static_cast<std::uint32_t>(frame.frame_index);
  // Recorded before sending, because the picture may come out in this same call and is then
  // recorded under the same timestamp.
  metrics_->record_submitted(sample);

  const int sent = avcodec_send_packet(codec_, packet_);
  av_packet_unref(packet_);
  // EAGAIN only says that pictures must be read first, which the loop below does; other errors
  // start the wait for a key frame.
  if (sent < 0 && sent != AVERROR(EAGAIN)) return fail("avcodec_send_packet", sent);

  // A unit may yield no picture, one or several. The loop reads until the decoder wants more
  // input, so that none waits for the next submission.
  while (true) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
    if (received < 0) return fail("avcodec_receive_frame", received);
    receive_pictures();
  }
}

// Hands the picture in frame_ to the slot: moved, not copied, for software pictures; downloaded
// once as NV12 for hardware ones.
void VideoDecoder::receive_pictures() {
  // A new AVFrame for each picture, as the slot keeps it while frame_ is used again. Without
  // memory the picture is dropped and decoding goes on.
  AVFrame* out = av_frame_alloc();
  if (out == nullptr) {
    av_frame_unref(frame_);
    return;
  }
  if (frame_->format == AV_PIX_FMT_VAAPI) {
    // A format set beforehand tells the transfer which layout to download into.
    out->format = AV_PIX_FMT_NV12;
    const int moved = av_hwframe_transfer_data(out, frame_, 0);
    // The transfer copies only the samples, so the timestamp is saved before frame_ is released.
    const std::int64_t pts = frame_->pts;
    av_frame_unref(frame_);
    if (moved < 0) {
      av_frame_free(&out);
      log_ffmpeg_error("av_hwframe_transfer_data", moved);
      return;
    }
    out->pts = pts;
  } else {
    // Takes over the buffer references and the timestamp, and leaves frame_ empty for the next
    // receive.
    av_frame_move_ref(out, frame_);
  }
  const std::optional<PixelLayout> layout = layout_of(out->format);
  if (!layout) {
    const int pixel_format = out->format;
    av_frame_free(&out);
    // A stream in such a format would repeat the warning with every picture. video_setup() does
    // not reset the flag.
    if (!format_warned_) {
      format_warned_ = true;
      logging::warn(kTarget, "FFmpeg: desteklenmeyen kare biçimi (AVPixelFormat " + std::to_string(pixel_format) +
                                 "); kareler atlanıyor");
    }
    return;
  }
  const std::int64_t timestamp = out->pts == AV_NOPTS_VALUE ? 0 : out->pts;
  // From here on DecodedFrame holds out, and this method no longer frees it.
  auto picture = std::make_shared<const DecodedFrame>(out, timestamp, *layout);
  if (!caps_logged_) {
    caps_logged_ = true;
    const FrameSize size = picture->size();
    const std::string caps = std::string(to_string(*layout)) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " (FFmpeg, " + decoder_name_ + ")";
    logging::info(kTarget, "decoder → sink caps: " + caps);
    metrics_->set_decoder_output_caps(caps, false);
  }
  // Recorded before publishing, so that the decode time is known before anyone can take the
  // picture and present it.
  metrics_->record_decoded(timestamp, metrics_now(clock_));
  slot_.publish(std::move(picture));
  // Asked for after publishing, so that whoever answers the tick finds this picture.
  slot_.request_tick();
}

void VideoDecoder::video_stop() {
  // The codec context stays until the next set-up or the destructor; what ends here is the
  // summary, the metrics' running time and the picture in the slot.
  stop_summary();
  metrics_->mark_stopped();
  slot_.clear();
}

std::uint32_t VideoDecoder::supported_formats() {
  return hevc_decoder_available() ? format::H264 | format::H265 : format::H264;
}

std::optional<halvex::stream::DecoderCapabilities> VideoDecoder::decoder_capabilities() {
  halvex::stream::DecoderCapabilities caps;
  // Empty for hardware and for a single thread; the other capabilities keep their defaults.
  caps.slices_per_frame = slices_per_frame_;
  return caps;
}

}  // namespace orvane::stream::video
