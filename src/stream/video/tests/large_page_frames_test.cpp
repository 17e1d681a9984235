#include "stream/video/large_page_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/video/tests/clip_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::stream::video {
namespace {

using testing::AccessUnit;
using testing::ClipSpec;
using testing::h264_clip;

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The visible samples of every plane, row by row: what a picture shows, whatever its strides.
std::vector<std::uint8_t> visible_bytes(const AVFrame& frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const int sample_bytes = desc->comp[0].depth > 8 ? 2 : 1;
  std::vector<std::uint8_t> bytes;
  for (int p = 0; p < 3; ++p) {
    const int width = (p == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w)) * sample_bytes;
    const int height = p == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = frame.data[p] + static_cast<std::ptrdiff_t>(y) * frame.linesize[p];
      bytes.insert(bytes.end(), row, row + width);
    }
  }
  return bytes;
}

// Decodes `units` in four slice threads, as the stream does, with the pool's buffers when `pool`
// is given; the pictures are kept.
std::vector<FramePtr> decode(const std::vector<AccessUnit>& units, LargePageFrames* pool) {
  std::vector<FramePtr> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 4;
  if (pool != nullptr) pool->serve(context);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return pictures;
  }
  AVPacket* packet = av_packet_alloc();
  for (const AccessUnit& unit : units) {
    av_new_packet(packet, static_cast<int>(unit.bytes.size()));
    std::copy(unit.bytes.begin(), unit.bytes.end(), packet->data);
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    for (FramePtr picture(av_frame_alloc()); avcodec_receive_frame(context, picture.get()) == 0;
         picture.reset(av_frame_alloc())) {
      pictures.push_back(std::move(picture));
    }
  }
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return pictures;
}

// A clip decoded twice: into FFmpeg's own buffers and into a pool's, which is gone by then.
struct BothWays {
  std::vector<FramePtr> own, pooled;
  std::size_t served = 0;
};

BothWays decode_both_ways(const ClipSpec& spec) {
  BothWays both;
  const std::vector<AccessUnit> units = h264_clip(spec);
  if (units.empty()) return both;
  both.own = decode(units, nullptr);
  LargePageFrames pool;
  both.pooled = decode(units, &pool);
  both.served = pool.served();
  return both;
}

std::uintptr_t address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// The pool's pictures show what FFmpeg's own buffers show, at sizes whose strides and chroma rows
// are not round (an odd number of macroblocks, a height that is not a multiple of 16), and each
// picture sits in one block on a 2 MiB boundary with its planes on 64-byte lines.
TEST(LargePageFrames, PicturesShowWhatFfmpegsOwnBuffersShow) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{128, 96}, Case{208, 120}, Case{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ClipSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = 12;
    spec.key_every = 6;
    spec.detailed = true;
    const auto [own, pooled, served] = decode_both_ways(spec);
    ASSERT_EQ(12u, own.size());
    ASSERT_EQ(own.size(), pooled.size());
    EXPECT_GE(served, pooled.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(visible_bytes(*own[i]), visible_bytes(*pooled[i])) << "picture " << i;
      const AVFrame& picture = *pooled[i];
      ASSERT_NE(nullptr, picture.buf[0]);
      EXPECT_EQ(nullptr, picture.buf[1]);
      EXPECT_EQ(0u, address(picture.buf[0]->data) % (std::uintptr_t{2} << 20));
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(0u, address(picture.data[p]) % 64) << "plane " << p;
        EXPECT_EQ(0, picture.linesize[p] % 64) << "plane " << p;
        const std::uint8_t* end =
            picture.data[p] + static_cast<std::ptrdiff_t>(picture.linesize[p]) * (p == 0 ? c.height : c.height / 2);
        EXPECT_LE(address(end), address(picture.buf[0]->data + picture.buf[0]->size)) << "plane " << p;
      }
    }
  }
}

// A picture handed on (to the window's slot) outlives the decoder and the pool; a stream whose
// size grows past one block takes blocks of the new size.
TEST(LargePageFrames, PicturesOutliveThePoolAndFollowASizeChange) {
  ClipSpec small;
  small.frames = 4;
  small.detailed = true;
  ClipSpec large = small;
  large.width = 1920;
  large.height = 1080;
  const std::vector<AccessUnit> small_units = h264_clip(small);
  const std::vector<AccessUnit> large_units = h264_clip(large);
  ASSERT_FALSE(small_units.empty());
  ASSERT_FALSE(large_units.empty());
  const std::vector<FramePtr> expected_small = decode(small_units, nullptr);
  const std::vector<FramePtr> expected_large = decode(large_units, nullptr);
  ASSERT_FALSE(expected_small.empty());
  ASSERT_FALSE(expected_large.empty());

  std::vector<FramePtr> small_pictures, large_pictures;
  {
    auto pool = std::make_unique<LargePageFrames>();
    small_pictures = decode(small_units, pool.get());
    large_pictures = decode(large_units, pool.get());
    EXPECT_EQ(small_pictures.size() + large_pictures.size(), pool->served());
  }
  ASSERT_EQ(expected_small.size(), small_pictures.size());
  ASSERT_EQ(expected_large.size(), large_pictures.size());
  EXPECT_EQ(visible_bytes(*expected_small.back()), visible_bytes(*small_pictures.back()));
  EXPECT_EQ(visible_bytes(*expected_large.back()), visible_bytes(*large_pictures.back()));
  EXPECT_GE(large_pictures.back()->buf[0]->size, std::size_t{1920 * 1080 * 3 / 2});
}

// A format the pool does not take (10-bit) gets FFmpeg's own buffers and decodes as before.
TEST(LargePageFrames, FormatsItDoesNotTakeKeepFfmpegsOwnBuffers) {
  ClipSpec spec;
  spec.frames = 4;
  spec.detailed = true;
  spec.pixel_format = AV_PIX_FMT_YUV420P10LE;
  const auto [own, pooled, served] = decode_both_ways(spec);
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(own.size(), pooled.size());
  EXPECT_EQ(0u, served);
  EXPECT_EQ(visible_bytes(*own.back()), visible_bytes(*pooled.back()));
}

}  // namespace
}  // namespace orvane::stream::video
