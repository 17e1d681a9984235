// One 1080p picture converted into window pixels on the software-renderer path, by our own rows
// and by libswscale side by side: at the picture's own size (full screen) and at half of it (a
// 960 x 540 surface). The target is shared memory, as the window's X image is. In the first
// turns eight pictures take turns, so that each is read cold from memory; in the client's turns
// the picture has just been written by four slice threads and the target was just copied by the
// X server's stand-in, each on other cores, back to back or at the stream's rate; only the
// conversion is timed.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/presenter/packed_convert.h"
#include "stream/presenter/packed_rows.h"
#include "stream/presenter/bench/bench_picture.h"
#include "stream/presenter/bench/client_neighbours.h"

namespace {

using namespace orvane::stream;
using presenter::PackedConverter;

constexpr int kWidth = presenter::bench::kPictureWidth;
constexpr int kHeight = presenter::bench::kPictureHeight;
using presenter::bench::picture_1080p;

// A window's pixels in shared memory, 1080p at most.
class SharedWindow {
 public:
  SharedWindow() {
    void* pixels = mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    pixels_ = pixels == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pixels);
  }
  ~SharedWindow() {
    if (pixels_ != nullptr) munmap(pixels_, kLength);
  }
  SharedWindow(const SharedWindow&) = delete;
  SharedWindow& operator=(const SharedWindow&) = delete;
  // The target of `width` and the height that follows at the picture's aspect, or an empty one.
  presenter::PackedTarget target(std::uint32_t width) const {
    return {pixels_, kWidth * 4, pixels_ == nullptr ? 0 : width, width * kHeight / kWidth,
            presenter::PackedOrder::Bgrx};
  }

 private:
  static constexpr std::size_t kLength = std::size_t(kWidth) * kHeight * 4;
  std::uint8_t* pixels_ = nullptr;
};

// What converts in a turn: the converter, with our own rows (the fastest kernel) or libswscale,
// or one of our kernels by itself.
enum class Conversion { OwnRows, Swscale, Avx2, Avx512 };

class TurnConverter {
 public:
  explicit TurnConverter(Conversion conversion)
      : conversion_(conversion),
        converter_(conversion == Conversion::Swscale ? PackedConverter::Rows::Swscale : PackedConverter::Rows::Own) {}

  bool runs() const {
    return conversion_ == Conversion::Avx2     ? presenter::row_kernel_runs(presenter::RowKernel::Avx2)
           : conversion_ == Conversion::Avx512 ? presenter::row_kernel_runs(presenter::RowKernel::Avx512)
                                               : true;
  }

  bool convert(const DecodedFrame& picture, const presenter::PackedTarget& target) {
    if (conversion_ == Conversion::OwnRows || conversion_ == Conversion::Swscale) {
      return bool(converter_.convert(picture, target));
    }
    const AVFrame& frame = picture.av_frame();
    const presenter::SourcePlanes planes{frame.data[0],
                                         frame.data[1],
                                         frame.data[2],
                                         std::uint32_t(frame.linesize[0]),
                                         std::uint32_t(frame.linesize[1]),
                                         std::uint32_t(frame.width),
                                         std::uint32_t(frame.height),
                                         false};
    const auto scale = presenter::row_scale(planes.width, planes.height, target.width, target.height);
    if (!scale) return false;
    presenter::convert_rows(
        planes, presenter::colour_factors(false, false), *scale, target,
        conversion_ == Conversion::Avx2 ? presenter::RowKernel::Avx2 : presenter::RowKernel::Avx512);
    return true;
  }

  const char* label() const {
    switch (conversion_) {
      case Conversion::OwnRows: return "own rows";
      case Conversion::Swscale: return "libswscale";
      case Conversion::Avx2: return "own AVX2 kernel";
      case Conversion::Avx512: return "own AVX-512 kernel";
    }
    return "";
  }

 private:
  Conversion conversion_;
  PackedConverter converter_;
};

// Eight pictures in turn, each read cold from memory.
void cold_turns(benchmark::State& state, Conversion conversion, std::uint32_t width) {
  TurnConverter converter(conversion);
  state.SetLabel(converter.label());
  if (!converter.runs()) {
    state.SkipWithError("this processor does not run the kernel");
    return;
  }
  const SharedWindow window;
  const presenter::PackedTarget target = window.target(width);
  if (target.width == 0) {
    state.SkipWithError("no shared memory for the target");
    return;
  }
  std::vector<std::shared_ptr<const DecodedFrame>> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(picture_1080p(i));
  std::size_t index = 0;
  for (auto _ : state) {
    if (!converter.convert(*pictures[index++ % pictures.size()], target)) {
      state.SkipWithError("the conversion failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

// Arguments: 0 for our own rows, 1 for libswscale; the target's width (its height follows).
void BM_ConvertInto1080pWindow(benchmark::State& state) {
  cold_turns(state, state.range(0) == 0 ? Conversion::OwnRows : Conversion::Swscale, std::uint32_t(state.range(1)));
}
BENCHMARK(BM_ConvertInto1080pWindow)
    ->ArgsProduct({{0, 1}, {1920, 960}})
    ->ArgNames({"libswscale", "width"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: our AVX2 (2) or AVX-512 (3) kernel; the target's width.
void BM_KernelInto1080pWindow(benchmark::State& state) {
  cold_turns(state, Conversion(state.range(0)), std::uint32_t(state.range(1)));
}
BENCHMARK(BM_KernelInto1080pWindow)
    ->ArgsProduct({{int(Conversion::Avx2), int(Conversion::Avx512)}, {1920, 960}})
    ->ArgNames({"kernel", "width"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: the conversion (0 our own rows, 1 libswscale, 2 and 3 our AVX2 and AVX-512
// kernels), the target's width, whether the decoder writes the next picture while this one is
// converted, and the pictures a second (0 for back to back).
void BM_ConvertBetweenDecoderAndServer(benchmark::State& state) {
  using presenter::bench::ClientNeighbours;
  TurnConverter converter{Conversion(state.range(0))};
  state.SetLabel(converter.label());
  if (!converter.runs()) {
    state.SkipWithError("this processor does not run the kernel");
    return;
  }
  const auto decoder = state.range(2) == 0 ? ClientNeighbours::Decoder::Before : ClientNeighbours::Decoder::Alongside;
  const SharedWindow window;
  const presenter::PackedTarget target = window.target(std::uint32_t(state.range(1)));
  if (target.width == 0) {
    state.SkipWithError("no shared memory for the target");
    return;
  }
  // A decoder's pool of three pictures, each written in turn.
  std::vector<std::shared_ptr<const DecodedFrame>> pictures, patterns;
  for (int i = 0; i < 3; ++i) pictures.push_back(picture_1080p(i));
  for (int i = 0; i < 8; ++i) patterns.push_back(picture_1080p(i));
  const auto period = std::chrono::microseconds(state.range(3) == 0 ? 0 : 1'000'000 / state.range(3));
  ClientNeighbours neighbours(std::move(pictures), std::move(patterns), target, 4, decoder, period);
  for (auto _ : state) {
    const DecodedFrame& picture = neighbours.next_picture();
    const auto start = std::chrono::steady_clock::now();
    const bool converted = converter.convert(picture, target);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!converted) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  benchmark::DoNotOptimize(neighbours.seen());
}
BENCHMARK(BM_ConvertBetweenDecoderAndServer)
    ->ArgsProduct({{0, 1, 2, 3}, {1920, 960}, {0, 1}, {0}})
    ->ArgNames({"conversion", "width", "alongside", "rate"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Paced, a run is counted in pictures: two seconds of the stream, whatever the conversion's time.
BENCHMARK(BM_ConvertBetweenDecoderAndServer)
    ->ArgsProduct({{0, 1, 2, 3}, {1920, 960}, {0, 1}, {60}})
    ->ArgNames({"conversion", "width", "alongside", "rate"})
    ->UseManualTime()
    ->Iterations(120)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
