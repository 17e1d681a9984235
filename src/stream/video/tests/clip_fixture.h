#pragma once
// Short H.264 clips encoded in the test with libx264 (an encoder independent of the decoder under
// test): flat colour pictures, a key frame every `key_every` frames, several slices per picture.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::stream::video::testing {

struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  bool key = false;
};

struct ClipSpec {
  int width = 128;
  int height = 96;
  int frames = 30;
  int key_every = 30;
  int slices = 4;
  AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;
  int luma = 180;  // the picture's flat Y value (8-bit scale)
  // Adds a pattern that moves from frame to frame, so that strides and plane places show.
  bool detailed = false;
};

inline std::vector<AccessUnit> h264_clip(const ClipSpec& spec) {
  std::vector<AccessUnit> units;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = spec.width;
  ctx->height = spec.height;
  ctx->pix_fmt = spec.pixel_format;
  ctx->time_base = AVRational{1, 60};
  ctx->framerate = AVRational{60, 1};
  ctx->gop_size = spec.key_every;
  ctx->max_b_frames = 0;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "x264-params", ("slices=" + std::to_string(spec.slices) + ":scenecut=0").c_str(), 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return units;
  }
  const bool ten_bit = av_pix_fmt_desc_get(spec.pixel_format)->comp[0].depth > 8;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      units.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet);
    }
  };
  for (int i = 0; i < spec.frames; ++i) {
    frame->format = spec.pixel_format;
    frame->width = spec.width;
    frame->height = spec.height;
    av_frame_get_buffer(frame, 0);
    const int values[3] = {spec.luma, 90, 160};
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? spec.height : spec.height / 2;
      const int columns = p == 0 ? spec.width : spec.width / 2;
      for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = frame->data[p] + y * frame->linesize[p];
        for (int x = 0; x < columns; ++x) {
          const int value = values[p] + (spec.detailed ? (x * 3 + y * 5 + i * 7) & 31 : 0);
          if (ten_bit) {
            reinterpret_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>(value << 2);
          } else {
            row[x] = static_cast<std::uint8_t>(value);
          }
        }
      }
    }
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return units;
}

// Rewrites the header of every slice so that it names picture parameter set 255, which the
// stream never defined: the decoder must report the unit as broken (damage inside the slice data
// would only be concealed). The bits 1, 1, 000000001 00000000 and then ones contain no start code.
inline AccessUnit corrupted(AccessUnit unit) {
  auto& b = unit.bytes;
  for (std::size_t i = 0; i + 7 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const int nal_type = b[i + 3] & 0x1F;
    if (nal_type == 1 || nal_type == 5) {
      b[i + 4] = 0xC0;
      b[i + 5] = 0x20;
      b[i + 6] = 0x1F;
      b[i + 7] = 0xFF;
    }
  }
  return unit;
}

}  // namespace orvane::stream::video::testing
