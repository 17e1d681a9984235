#include "stream/video/large_page_frames.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::stream::video {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// As FFmpeg's own buffers: each plane starts on a 64-byte line, and decoders may read a little
// past a plane's last row.
constexpr std::size_t kPlaneAlign = 64;
constexpr std::size_t kPlaneTail = 16 + kPlaneAlign;

std::size_t round_up(std::size_t value, std::size_t step) {
  return (value + step - 1) / step * step;
}

bool taken_format(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

struct Layout {
  std::array<int, 4> linesize{};
  std::array<std::size_t, 4> offset{};
  int planes = 0;
  std::size_t bytes = 0;
};

// The planes' strides and places in one block, aligned as the codec asks; false for a size the
// image helpers refuse.
bool plan(AVCodecContext* context, const AVFrame* frame, Layout& layout) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int width = frame->width;
  int height = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(context, &width, &height, align);
  // Widen until every stride meets its alignment, as FFmpeg does for its own pool.
  for (int tries = 0;; ++tries) {
    if (tries > 16 || av_image_fill_linesizes(layout.linesize.data(), format, width) < 0) return false;
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && (align[i] == 0 || layout.linesize[i] % align[i] == 0);
    if (aligned) break;
    width += width & ~(width - 1);
  }
  std::array<std::ptrdiff_t, 4> strides{};
  for (int i = 0; i < 4; ++i) strides[i] = layout.linesize[i];
  std::array<std::size_t, 4> sizes{};
  if (av_image_fill_plane_sizes(sizes.data(), format, height, strides.data()) < 0) return false;
  std::size_t at = 0;
  for (int i = 0; i < 4 && sizes[i] != 0; ++i) {
    layout.offset[i] = at;
    at = round_up(at + sizes[i] + kPlaneTail, kPlaneAlign);
    layout.planes = i + 1;
  }
  layout.bytes = at;
  return layout.planes > 0;
}

void free_block(void*, std::uint8_t* data) {
  std::free(data);
}

AVBufferRef* allocate_block(void*, std::size_t bytes) {
  const std::size_t rounded = round_up(bytes, kLargePage);
  void* data = std::aligned_alloc(kLargePage, rounded);
  if (data == nullptr) return nullptr;
  // Advice only: where the system has no large pages the block is ordinary memory.
  madvise(data, rounded, MADV_HUGEPAGE);
  // Zeroed as FFmpeg's own: a damaged picture shown before its repair shows no stale memory.
  std::memset(data, 0, rounded);
  AVBufferRef* buffer = av_buffer_create(static_cast<std::uint8_t*>(data), rounded, free_block, nullptr, 0);
  if (buffer == nullptr) std::free(data);
  return buffer;
}

}  // namespace

LargePageFrames::~LargePageFrames() {
  av_buffer_pool_uninit(&pool_);
}

void LargePageFrames::serve(AVCodecContext* context) {
  context->opaque = this;
  context->get_buffer2 = &LargePageFrames::get_buffer;
}

std::size_t LargePageFrames::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

AVBufferRef* LargePageFrames::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (pool_ == nullptr || pool_bytes_ != bytes) {
    // The old pool's blocks go back to the system as the pictures that hold them are released.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init2(bytes, nullptr, allocate_block, nullptr);
    pool_bytes_ = pool_ == nullptr ? 0 : bytes;
    if (pool_ == nullptr) return nullptr;
  }
  AVBufferRef* block = av_buffer_pool_get(pool_);
  if (block != nullptr) ++served_;
  return block;
}

int LargePageFrames::get_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* self = static_cast<LargePageFrames*>(context->opaque);
  Layout layout;
  if (self == nullptr || (context->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || !taken_format(frame->format) ||
      !plan(context, frame, layout)) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  AVBufferRef* block = self->take(layout.bytes);
  if (block == nullptr) return avcodec_default_get_buffer2(context, frame, flags);
  frame->buf[0] = block;
  for (int i = 0; i < layout.planes; ++i) {
    frame->data[i] = block->data + layout.offset[i];
    frame->linesize[i] = layout.linesize[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace orvane::stream::video
