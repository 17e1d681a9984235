// One 1080p picture converted into window pixels on the software-renderer path, by our own rows
// and by libswscale side by side: at the picture's own size (full screen) and at half of it (a
// 960 x 540 surface). Eight pictures take turns, so that each is read cold from memory as a
// freshly decoded one is; the target is shared memory, as the window's X image is.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/presenter/packed_convert.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace orvane::stream;
using presenter::PackedConverter;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::shared_ptr<const DecodedFrame> picture(int index) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < frame->linesize[plane]; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = std::uint8_t(x * 7 + y * 3 + index * 11 + plane * 50);
      }
    }
  }
  return std::make_shared<const DecodedFrame>(frame, index, PixelLayout::I420);
}

// Arguments: 0 for our own rows, 1 for libswscale; the target's width (its height follows).
void BM_ConvertInto1080pWindow(benchmark::State& state) {
  const auto rows = state.range(0) == 0 ? PackedConverter::Rows::Own : PackedConverter::Rows::Swscale;
  const auto width = std::uint32_t(state.range(1));
  const std::uint32_t height = width * kHeight / kWidth;
  const std::size_t length = std::size_t(kWidth) * kHeight * 4;
  void* window = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (window == MAP_FAILED) {
    state.SkipWithError("no shared memory for the target");
    return;
  }
  std::vector<std::shared_ptr<const DecodedFrame>> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(picture(i));
  PackedConverter converter(rows);
  const presenter::PackedTarget target{static_cast<std::uint8_t*>(window), kWidth * 4, width, height,
                                       presenter::PackedOrder::Bgrx};
  std::size_t index = 0;
  for (auto _ : state) {
    if (!converter.convert(*pictures[index++ % pictures.size()], target)) {
      state.SkipWithError("the conversion failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  munmap(window, length);
  state.SetLabel(rows == PackedConverter::Rows::Own ? "own rows" : "libswscale");
}
BENCHMARK(BM_ConvertInto1080pWindow)
    ->ArgsProduct({{0, 1}, {1920, 960}})
    ->ArgNames({"libswscale", "width"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
