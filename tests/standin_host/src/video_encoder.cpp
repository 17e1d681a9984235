#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace standin {
namespace {

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

int encodable_dimension(int requested, int fallback) {
  if (requested <= 0) requested = fallback;
  return std::max(16, requested & ~1);
}

std::unique_ptr<VideoEncoder> VideoEncoder::open(const VideoEncoderParams& params, std::string* error) {
  const bool hevc = params.codec == Codec::HEVC;
  if (params.codec != Codec::H264 && !hevc) {
    *error = "real video is H.264 or HEVC only, not " + std::string(codec_name(params.codec));
    return nullptr;
  }
  if (params.bit_depth != 8 && params.bit_depth != 10) {
    *error = "bit depth " + std::to_string(params.bit_depth) + " is not 8 or 10";
    return nullptr;
  }
  const char* name = hevc ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    *error = std::string("libavcodec has no ") + name + " encoder";
    return nullptr;
  }
  std::unique_ptr<VideoEncoder> e(new VideoEncoder(params));
  e->context_ = avcodec_alloc_context3(codec);
  e->picture_ = av_frame_alloc();
  e->packet_ = av_packet_alloc();
  if (!e->context_ || !e->picture_ || !e->packet_) {
    *error = "out of memory for the encoder";
    return nullptr;
  }
  AVCodecContext* c = e->context_;
  c->width = params.width;
  c->height = params.height;
  c->time_base = AVRational{1, std::max(1, params.fps)};
  c->framerate = AVRational{std::max(1, params.fps), 1};
  c->pix_fmt = params.bit_depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_SMPTE170M;
  c->color_trc = AVCOL_TRC_SMPTE170M;
  c->max_b_frames = 0;
  c->gop_size = params.key_interval > 0 ? params.key_interval : 1 << 30;
  c->keyint_min = c->gop_size;
  // One encoding thread (x265 slices need its wavefront rows, so it gets a pool of one): the
  // fastest preset keeps up with 1080p60 on one core, and the machine that runs the tests is
  // shared.
  c->thread_count = 1;
  const int slices = std::clamp(params.slices, 1, std::max(1, params.height / 16));
  c->slices = slices;
  const bool game = params.picture == PictureKind::Game;
  const bool rated = game && params.bitrate_kbps > 0;
  if (rated) {
    // A busy picture would take far more than the stream has room for at a constant quality; the
    // rate holds every frame near its share, as a host's encoder does. Four frames of buffer let
    // the encoder use nearly all of the rate (with one it keeps a fifth back) while a key frame
    // stays small enough for a receive buffer to take at once.
    c->bit_rate = static_cast<int64_t>(params.bitrate_kbps) * 1000;
    c->rc_max_rate = c->bit_rate;
    c->rc_buffer_size = static_cast<int>(4 * c->bit_rate / std::max(1, params.fps));
  }
  // The busy picture at 1080p60 is more than one thread of the fastest preset keeps up with: its
  // slices are encoded side by side.
  if (game && !hevc) c->thread_count = slices;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "ultrafast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  if (!rated) av_dict_set(&options, "crf", hevc ? "28" : "23", 0);
  if (hevc) {
    std::string x265 =
        "log-level=error:frame-threads=1:pools=1:bframes=0:scenecut=0:open-gop=0:slices=" + std::to_string(slices);
    if (params.key_interval > 0)
      x265 += ":keyint=" + std::to_string(params.key_interval) + ":min-keyint=" + std::to_string(params.key_interval);
    else
      x265 += ":keyint=-1";
    av_dict_set(&options, "x265-params", x265.c_str(), 0);
    if (params.bit_depth == 10) av_dict_set(&options, "profile", "main10", 0);
  } else {
    av_dict_set(&options, "x264-params", "scenecut=0:bframes=0", 0);
    if (params.bit_depth == 10) av_dict_set(&options, "profile", "high10", 0);
  }
  int r = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (r < 0) {
    *error = std::string(name) + ": " + av_text(r);
    return nullptr;
  }
  AVFrame* f = e->picture_;
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  if ((r = av_frame_get_buffer(f, 0)) < 0) {
    *error = "picture buffer: " + av_text(r);
    return nullptr;
  }
  if (game) e->game_ = std::make_unique<GamePattern>(c->width, c->height);
  return e;
}

VideoEncoder::~VideoEncoder() {
  // Drained first: x265 frees the pictures it still works on only when they come out.
  if (context_ && avcodec_is_open(context_) && avcodec_send_frame(context_, nullptr) >= 0)
    while (avcodec_receive_packet(context_, packet_) >= 0) av_packet_unref(packet_);
  avcodec_free_context(&context_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
}

std::optional<EncodedPicture> VideoEncoder::encode(uint32_t frame, bool force_key, std::string* error) {
  error->clear();
  int r = av_frame_make_writable(picture_);
  if (r < 0) {
    *error = "picture buffer: " + av_text(r);
    return std::nullopt;
  }
  PlanarPicture p;
  for (int i = 0; i < 3; ++i) {
    p.planes[i] = picture_->data[i];
    p.strides[i] = picture_->linesize[i];
  }
  p.width = picture_->width;
  p.height = picture_->height;
  p.ten_bit = params_.bit_depth == 10;
  if (game_)
    game_->draw(p, frame);
  else
    draw_pattern(p, frame);
  picture_->pts = frame;
  picture_->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if ((r = avcodec_send_frame(context_, picture_)) < 0) {
    *error = "send frame: " + av_text(r);
    return std::nullopt;
  }
  EncodedPicture out;
  bool any = false;
  while ((r = avcodec_receive_packet(context_, packet_)) >= 0) {
    out.bytes.insert(out.bytes.end(), packet_->data, packet_->data + packet_->size);
    out.key = out.key || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out.source_frame = static_cast<uint32_t>(packet_->pts);
    any = true;
    av_packet_unref(packet_);
  }
  if (r != AVERROR(EAGAIN)) {
    *error = "receive packet: " + av_text(r);
    return std::nullopt;
  }
  if (!any) return std::nullopt;
  out.marker = marker_place(out.source_frame, p.width, p.height);
  return out;
}

}  // namespace standin
