// Decode and hand-off of a 1080p60 H.264 clip with four slices on four slice threads, beside a bare
// libavcodec loop with the same settings on the same clip in the same run: the per-frame cost of
// each (p50, p99 in microseconds) and our overhead over the bare loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/steady_clock.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/video/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

using namespace orvane::stream;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;
// Sets the thread count of both decoders and has to agree with the slices=4 written out in the
// encoder's x264-params.
constexpr int kSlices = 4;

// One encoded packet, copied out of the encoder's own buffer so that it outlives the encoder.
struct Unit {
  std::vector<std::uint8_t> bytes;
  bool key = false;
};

// A moving pattern with detail in every slice, so that decoding costs what a desktop stream costs;
// one key frame at the start, so the clip can be replayed from the top.
const std::vector<Unit>& clip() {
  // Encoded once, on the first call, and shared afterwards. The warm-up pass makes that call, so
  // no measured frame pays for the encoding.
  static const std::vector<Unit> units = [] {
    std::vector<Unit> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 60};
    ctx->framerate = AVRational{60, 1};
    // A key frame interval as long as the clip, together with scenecut=0, keeps further key frames
    // out of it.
    ctx->gop_size = kFrames;
    // Without B-frames the packets come out in display order, so a packet's position in the clip
    // can serve as its timestamp.
    ctx->max_b_frames = 0;
    ctx->bit_rate = 20'000'000;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "slices=4:scenecut=0", 0);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::uint32_t noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
      // The unref after each send clears these fields along with the buffer, so they are set again
      // for every picture.
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = kWidth;
      frame->height = kHeight;
      av_frame_get_buffer(frame, 0);
      for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? kHeight : kHeight / 2;
        const int columns = p == 0 ? kWidth : kWidth / 2;
        for (int y = 0; y < rows; ++y) {
          std::uint8_t* row = frame->data[p] + y * frame->linesize[p];
          for (int x = 0; x < columns; ++x) {
            // A linear congruential generator wrapping at 32 bits; its fixed seed gives the
            // encoder the same pictures in every run.
            noise = noise * 1664525U + 1013904223U;
            // The term 4 * i shifts the pattern four samples to the left per picture, and the
            // noise adds 0 to 7. For x = 10, i = 2, y = 3 in plane 0, 18 ^ 3 is 17, so the sample
            // lies between 17 and 24. Larger sums wrap at 256.
            row[x] = static_cast<std::uint8_t>(((x + 4 * i) ^ (y * (p + 1))) + ((noise >> 28) & 0x7));
          }
        }
      }
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      av_frame_unref(frame);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
      }
    }
    // A null frame tells the encoder that the input has ended, so the loop below can collect
    // packets it still holds.
    avcodec_send_frame(ctx, nullptr);
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                     (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
  }();
  return units;
}

struct FrameCosts {
  std::vector<double> us;
  double mean() const {
    double sum = 0;
    for (double v : us) sum += v;
    return us.empty() ? 0 : sum / static_cast<double>(us.size());
  }
  // Nearest-rank percentile over a sorted copy, which leaves the samples in their measured order.
  // Of 600 samples, p = 0.5 has rank 300 and reads index 299; the clamp keeps p = 0 at the first
  // sample.
  double percentile(double p) const {
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return 0;
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }
};

// The bare loop: libavcodec with the decoder's own settings, pictures released at once.
class BareDecoder {
 public:
  BareDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
    ctx_->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    ctx_->err_recognition = AV_EF_EXPLODE;
    // Slice threads share the work on one picture; frame threads would instead delay the output by
    // several pictures.
    ctx_->thread_type = FF_THREAD_SLICE;
    ctx_->thread_count = kSlices;
    avcodec_open2(ctx_, codec, nullptr);
  }
  ~BareDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  void decode(const Unit& unit, std::int64_t index) {
    // av_new_packet adds the zeroed padding that libavcodec requires after the data, which the
    // clip's vectors do not have. The allocation and the copy count towards the bare loop's time.
    av_new_packet(packet_, static_cast<int>(unit.bytes.size()));
    std::copy(unit.bytes.begin(), unit.bytes.end(), packet_->data);
    packet_->pts = index;
    if (unit.key) packet_->flags |= AV_PKT_FLAG_KEY;
    avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    // Taking out every finished picture after each packet keeps the decoder ready to accept the
    // next one.
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      pictures += 1;
      av_frame_unref(frame_);
    }
  }
  std::uint64_t pictures = 0;

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = av_packet_alloc();
  AVFrame* frame_ = av_frame_alloc();
};

// Ours: the decoder with its metrics, handing every picture to the frame slot.
class SlotDecoder {
 public:
  SlotDecoder()
      : metrics_(std::make_shared<StreamMetrics>(base::steady_clock())),
        decoder_(
            std::move(*video::VideoDecoder::open(metrics_, VideoBackend::Software, kWidth * kHeight,
                                                 video::DecoderSurroundings{base::steady_clock(), slot, kSlices}))) {
    // Announces the format and size before the first frame is submitted.
    decoder_->video_setup(halvex::stream::VideoSetup{halvex::stream::VideoFormat::H264, kWidth, kHeight, 60});
  }
  ~SlotDecoder() { decoder_->video_stop(); }
  void decode(const Unit& unit, std::int64_t index) {
    halvex::stream::EncodedFrame frame;
    frame.chunks.push_back({unit.bytes, halvex::stream::ChunkKind::Picture});
    frame.frame_index = static_cast<std::int32_t>(index);
    frame.frame_kind = unit.key ? halvex::stream::FrameKind::Key : halvex::stream::FrameKind::Predicted;
    // 16667 microseconds is one frame at 60 per second, so frame 3 is due at 50001. The index
    // starts again at 0 with each pass of the clip.
    frame.display_at = std::chrono::microseconds(index * 16'667);
    decoder_->submit_frame(std::move(frame));
  }
  // Declared ahead of decoder_, so it exists before the decoder is opened with it and is destroyed
  // only after the decoder.
  LatestFrameSlot slot;

 private:
  std::shared_ptr<StreamMetrics> metrics_;
  std::unique_ptr<video::VideoDecoder> decoder_;
};

// Measures the wall time of one decode call; for SlotDecoder that ends when submit_frame returns.
template <typename Decoder>
double timed(Decoder& decoder, std::size_t unit) {
  const auto start = std::chrono::steady_clock::now();
  decoder.decode(clip()[unit], static_cast<std::int64_t>(unit));
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Both decoders take every frame in turn (the order swapping each frame), so load on the machine
// falls on both alike. One unmeasured pass first warms the thread pools and caches.
void BM_DecodeBesideBareLoop(benchmark::State& state) {
  // Both decoders live through the whole run, so the measured frames continue from the state the
  // warm-up pass left.
  BareDecoder bare;
  SlotDecoder ours;
  for (std::size_t unit = 0; unit < clip().size(); ++unit) {
    bare.decode(clip()[unit], static_cast<std::int64_t>(unit));
    ours.decode(clip()[unit], static_cast<std::int64_t>(unit));
  }
  FrameCosts bare_costs, our_costs;
  std::size_t unit = 0;
  bool bare_first = true;
  for (auto _ : state) {
    if (bare_first) {
      bare_costs.us.push_back(timed(bare, unit));
      our_costs.us.push_back(timed(ours, unit));
    } else {
      our_costs.us.push_back(timed(ours, unit));
      bare_costs.us.push_back(timed(bare, unit));
    }
    bare_first = !bare_first;
    // Wrapping leads back to the key frame, from which both decoders can go on without being
    // reopened.
    unit = (unit + 1) % clip().size();
  }
  // Computed after the loop, so the sorting falls outside the measured iterations.
  state.counters["bare_p50_us"] = bare_costs.percentile(0.5);
  state.counters["bare_p99_us"] = bare_costs.percentile(0.99);
  state.counters["ours_p50_us"] = our_costs.percentile(0.5);
  state.counters["ours_p99_us"] = our_costs.percentile(0.99);
  // The ratio less one, as a percentage: 1100 against 1000 microseconds gives 10, and a negative
  // value means ours was faster.
  state.counters["overhead_p50_pct"] = (our_costs.percentile(0.5) / bare_costs.percentile(0.5) - 1) * 100;
  state.counters["overhead_mean_pct"] = (our_costs.mean() / bare_costs.mean() - 1) * 100;
  state.counters["pictures_in_slot"] = static_cast<double>(ours.slot.take().put_count);
}

// Five passes of the clip.
BENCHMARK(BM_DecodeBesideBareLoop)->Iterations(5 * kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
