// The presenter's share of a picture's way to the screen at 1080p: from the picture's arrival in
// the frame slot to its present (upload of the decoded planes, letterboxed draw, present) on SDL's
// software renderer in a full-screen window. Reports p50 and p99 per picture in microseconds.
// Needs an X display (run it under xvfb-run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/hold/fullscreen_hold.h"
#include "stream/presenter/presenter.h"
#include "stream/presenter/bench/bench_picture.h"
#include "stream/surface/embedded_target.h"

namespace {

using namespace orvane::stream;

constexpr int kWidth = presenter::bench::kPictureWidth;
constexpr int kHeight = presenter::bench::kPictureHeight;
using presenter::bench::picture_1080p;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void BM_PresentFullScreen1080p(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  setenv("SDL_RENDER_DRIVER", "software", 0);
  const base::Clock& clock = base::steady_clock();
  hold::FullscreenHold hold(clock);
  surface::EmbeddedTargetSlot targets;
  LatestFrameSlot frames;
  presenter::PresenterLinks links;
  links.live = [] { return true; };
  presenter::Presenter presenter(clock, std::move(links), hold, targets, nullptr, frames);
  hold.set_fullscreen_command(true, true, std::nullopt);
  std::vector<std::shared_ptr<const DecodedFrame>> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(picture_1080p(i));
  frames.publish(pictures[0]);
  presenter.tick();  // opens the window and draws the first picture

  std::vector<double> costs;
  int index = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frames.publish(pictures[std::size_t(index++) % pictures.size()]);
    presenter.tick();
    costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (costs.empty()) return;
  state.counters["p50_us"] = percentile(costs, 0.50);
  state.counters["p99_us"] = percentile(costs, 0.99);
  state.counters["presented"] = double(presenter.presented_count());
}
BENCHMARK(BM_PresentFullScreen1080p)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
