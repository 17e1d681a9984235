// One 1080p picture converted into window pixels on the software-renderer path, by our own rows
// and by libswscale side by side: at the picture's own size (full screen) and at half of it (a
// 960 x 540 surface). The target is shared memory, as the window's X image is. In the first
// turns eight pictures take turns, so that each is read cold from memory; in the client's turns
// the picture has just been written by four slice threads and the target was just copied by the
// X server's stand-in, each on other cores, and only the conversion is timed.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/presenter/packed_convert.h"
#include "stream/presenter/bench/bench_picture.h"
#include "stream/presenter/bench/client_neighbours.h"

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

// The same arguments, with the client's neighbours around each conversion, and whether the
// decoder writes the next picture while this one is converted.
void BM_ConvertBetweenDecoderAndServer(benchmark::State& state) {
  using presenter::bench::ClientNeighbours;
  const auto decoder = state.range(2) == 0 ? ClientNeighbours::Decoder::Before : ClientNeighbours::Decoder::Alongside;
  const auto rows = state.range(0) == 0 ? PackedConverter::Rows::Own : PackedConverter::Rows::Swscale;
  const auto width = std::uint32_t(state.range(1));
  const std::uint32_t height = width * kHeight / kWidth;
  const std::size_t length = std::size_t(kWidth) * kHeight * 4;
  void* window = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (window == MAP_FAILED) {
    state.SkipWithError("no shared memory for the target");
    return;
  }
  const presenter::PackedTarget target{static_cast<std::uint8_t*>(window), kWidth * 4, width, height,
                                       presenter::PackedOrder::Bgrx};
  {
    // A decoder's pool of three pictures, each written in turn.
    std::vector<std::shared_ptr<const DecodedFrame>> pictures, patterns;
    for (int i = 0; i < 3; ++i) pictures.push_back(picture_1080p(i));
    for (int i = 0; i < 8; ++i) patterns.push_back(picture_1080p(i));
    ClientNeighbours neighbours(std::move(pictures), std::move(patterns), target, 4, decoder);
    PackedConverter converter(rows);
    for (auto _ : state) {
      const DecodedFrame& picture = neighbours.next_picture();
      const auto start = std::chrono::steady_clock::now();
      const bool converted = bool(converter.convert(picture, target));
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!converted) {
        state.SkipWithError("the conversion failed");
        break;
      }
    }
    benchmark::DoNotOptimize(neighbours.seen());
  }
  munmap(window, length);
  state.SetLabel(rows == PackedConverter::Rows::Own ? "own rows" : "libswscale");
}
BENCHMARK(BM_ConvertBetweenDecoderAndServer)
    ->ArgsProduct({{0, 1}, {1920, 960}, {0, 1}})
    ->ArgNames({"libswscale", "width", "alongside"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
