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
#include "stream/presenter/bench/bench_picture.h"

namespace {

using namespace orvane::stream;
using presenter::PackedConverter;

constexpr int kWidth = presenter::bench::kPictureWidth;
constexpr int kHeight = presenter::bench::kPictureHeight;
using presenter::bench::picture_1080p;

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
  for (int i = 0; i < 8; ++i) pictures.push_back(picture_1080p(i));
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
