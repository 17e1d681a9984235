// The program's CPU at rest, before its first stream and after one stream has run and ended:
// orvane-cmd with its real main window, all its processes (the web view's helpers too), over the
// same length of time each. At rest the program should cost close to nothing, and a stream that
// has come and gone should leave nothing behind that keeps costing.
// Needs an X server of 1920 x 1080 (xvfb-run -a -s "-screen 0 1920x1080x24").
//
//   orvane_idle_cpu_bench [--seconds 30] [--stream-seconds 5]

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "process_cpu.h"
#include "test_support/bench_figures.h"
#include "windowed_stream.h"

namespace {

using test_support::load_average;

using namespace orvane::e2e;
using namespace orvane::present_bench;
using namespace std::chrono_literals;

// After the window comes up or a stream stops, the program finishes what it started.
constexpr auto kSettle = 5s;

double rest_share(WindowedPage& page, std::chrono::seconds length) {
  std::this_thread::sleep_for(kSettle);
  const double cpu0 = process_tree_cpu_seconds(page.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  const double cpu1 = process_tree_cpu_seconds(page.pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (cpu1 - cpu0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  int stream_seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--stream-seconds") == 0) stream_seconds = std::atoi(argv[i + 1]);
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  PythonHost host({"--pin-from-control", "--stream-host", STANDIN_STREAM_HOST, "--stream-host-arg=--max-seconds",
                   "--stream-host-arg=3600", "--stream-host-arg=--media", "--stream-host-arg=real"});
  if (!host.ok()) {
    std::fprintf(stderr, "the stand-in host did not start: %s\n", host.start_error().c_str());
    return 1;
  }
  WindowedPage page;
  page.probe();  // the program answers: its window is up
  const auto length = std::chrono::seconds(seconds);

  const double before = rest_share(page, length);
  std::printf("at rest before the first stream: %5.2f%% of a core over %d s  %s\n", 100 * before, seconds,
              load_average().c_str());
  std::fflush(stdout);

  page.call("stream_set_surface", json{{"rect", {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}}}});
  const json target = {
      {"host", "127.0.0.1"}, {"port", host.http_port()}, {"width", 1280}, {"height", 720}, {"fps", 60}};
  const json answer = page.pair_and_go_live(host, target);
  if (!(answer.contains("ok") && answer["ok"].is_null())) {
    std::fprintf(stderr, "stream_start: %s\n", answer.dump().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(stream_seconds));
  page.call("stream_stop");

  const double after = rest_share(page, length);
  std::printf("at rest after one stream:        %5.2f%% of a core over %d s  %s\n", 100 * after, seconds,
              load_average().c_str());
  std::printf("difference %+.2f points of a core\n", 100 * (after - before));
  return 0;
}
