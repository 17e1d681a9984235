// Whole-client CPU while streaming 1080p60 H.264 at 20 Mbit/s from the stand-in host in software,
// beside its floor, a bare libavcodec decode of the same frames with the client's slice threads.
// orvane-cmd runs with its real main window and SDL's software renderer; the stream is shown in a
// 960 x 540 surface and full screen. Two pictures take their turns: the stand-in's still quadrants,
// which the encoder sends nearly for free, and its game-like picture, busy over the whole frame and
// encoded at the stream's rate. Turns alternate within one run (embedded, floor, full screen,
// floor, ...), so a change of the machine's load touches both; each turn prints CPU seconds per
// second of stream, and the client's turns the ratio to the floor turn beside them and the frames
// presented of the frames decoded. CPU is the processes' own (all threads, /proc and getrusage), not
// wall time. Needs an X server of 1920 x 1080 (xvfb-run -a -s "-screen 0 1920x1080x24").
//
//   orvane_present_cpu_bench [--rounds 3] [--seconds 10] [--picture quadrants|game|both]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "floor_decode.h"
#include "process_cpu.h"
#include "test_support/bench_figures.h"
#include "test_support/temp_dir.h"
#include "windowed_stream.h"

namespace {

using test_support::load_average;
using test_support::median;

using namespace orvane::e2e;
using namespace orvane::present_bench;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kStreamKbps = 20000;
// After a surface change or a stream start, the window settles and the first key frame arrives.
constexpr auto kSettle = 3s;

struct ClientTurn {
  double cpu_per_second = 0;
  double presented = 0;
  double decoded = 0;
};

class Client {
 public:
  explicit Client(PythonHost& host) : host_(host) {}

  bool start() {
    if (live_) return true;
    const json target = {{"host", "127.0.0.1"}, {"port", host_.http_port()}, {"width", kWidth}, {"height", kHeight},
                         {"fps", kFps},         {"bitrateKbps", kStreamKbps}};
    json answer =
        paired_ ? page_.call("stream_start", json{{"target", target}}) : page_.pair_and_go_live(host_, target);
    paired_ = true;
    live_ = answer.contains("ok") && answer["ok"].is_null();
    if (!live_) std::fprintf(stderr, "stream_start: %s\n", answer.dump().c_str());
    return live_;
  }
  void stop() {
    if (live_) page_.call("stream_stop");
    live_ = false;
  }
  void embedded() {
    page_.call("stream_set_fullscreen", json{{"active", false}});
    page_.call("stream_set_surface", json{{"rect", {{"x", 97}, {"y", 180}, {"width", 960}, {"height", 540}}}});
  }
  void fullscreen() { page_.call("stream_set_fullscreen", json{{"active", true}}); }

  ClientTurn measure(std::chrono::seconds length) {
    std::this_thread::sleep_for(kSettle);
    const double cpu0 = process_cpu_seconds(page_.pid());
    const auto presented0 = page_.probe()["presented"].get<double>();
    const auto decoded0 = decoded();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    const double cpu1 = process_cpu_seconds(page_.pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ClientTurn turn;
    turn.presented = page_.probe()["presented"].get<double>() - presented0;
    turn.decoded = decoded() - decoded0;
    turn.cpu_per_second = (cpu1 - cpu0) / wall;
    return turn;
  }

 private:
  double decoded() { return page_.call("stream_metrics")["ok"]["frames"]["decoded"].get<double>(); }

  PythonHost& host_;
  WindowedPage page_;
  bool paired_ = false;
  bool live_ = false;
};

struct Size {
  const char* name;
  void (Client::*show)();
  std::vector<double> ratios, shares;
};

// One picture's rounds: its own stand-in host and client. False when something failed.
bool run_picture(const std::string& picture, int rounds, std::chrono::seconds length, std::vector<Size>& sizes) {
  std::string error;
  const EncodedFrames frames = encode_host_frames(kWidth, kHeight, kFps, 10 * kFps, picture, kStreamKbps, &error);
  if (frames.units.empty()) {
    std::fprintf(stderr, "encoding the floor's frames failed: %s\n", error.c_str());
    return false;
  }
  std::size_t bytes = 0;
  for (const auto& unit : frames.units) bytes += unit.size();
  std::printf("picture %s: %.1f KB a frame on average\n", picture.c_str(),
              double(bytes) / 1000.0 / double(frames.units.size()));
  // The stand-in starts anew for every stream: it sends the floor's own frames rather than encoding
  // the busy picture again each time.
  std::vector<std::string> host_args = {"--pin-from-control",          "--stream-host",
                                        STANDIN_STREAM_HOST,           "--stream-host-arg=--max-seconds",
                                        "--stream-host-arg=3600",      "--stream-host-arg=--media",
                                        "--stream-host-arg=real",      "--stream-host-arg=--picture",
                                        "--stream-host-arg=" + picture};
  test_support::TempDir dir{"present-bench"};
  if (picture == "game") {
    const std::string path = (dir / "game.frames").string();
    if (!store_host_frames(frames, path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    host_args.push_back("--stream-host-arg=--video-frames");
    host_args.push_back("--stream-host-arg=" + path);
  }
  PythonHost host(host_args);
  if (!host.ok()) {
    std::fprintf(stderr, "the stand-in host did not start: %s\n", host.start_error().c_str());
    return false;
  }
  Client client(host);
  for (int round = 1; round <= rounds; ++round) {
    for (Size& size : sizes) {
      if (!client.start()) return false;
      (client.*size.show)();
      const ClientTurn ours = client.measure(length);
      client.stop();
      const FloorRun floor = run_floor(frames, length, &error);
      if (!error.empty()) {
        std::fprintf(stderr, "floor: %s\n", error.c_str());
        return false;
      }
      const double floor_per_second = floor.cpu_seconds / floor.wall_seconds;
      const double ratio = ours.cpu_per_second / floor_per_second;
      const double share = ours.decoded > 0 ? ours.presented / ours.decoded : 0;
      size.ratios.push_back(ratio);
      size.shares.push_back(share);
      std::printf("%-9s %-6d %-10s %7.1f%% %7.1f%% %5.2fx %5.0f/%-4.0f  %s\n", picture.c_str(), round, size.name,
                  100 * ours.cpu_per_second, 100 * floor_per_second, ratio, ours.presented, ours.decoded,
                  load_average().c_str());
      std::fflush(stdout);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int seconds = 10;
  std::vector<std::string> pictures = {"quadrants", "game"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--picture") == 0 && std::strcmp(argv[i + 1], "both") != 0) pictures = {argv[i + 1]};
  }
  for (const std::string& picture : pictures) {
    if (picture != "quadrants" && picture != "game") {
      std::fprintf(stderr, "--picture: quadrants, game or both\n");
      return 2;
    }
  }
  const auto length = std::chrono::seconds(seconds);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }

  std::printf("%-9s %-6s %-10s %8s %8s %6s %10s  %s\n", "picture", "round", "surface", "ours", "floor", "ratio",
              "presented", "load");
  std::vector<std::vector<Size>> results;
  for (const std::string& picture : pictures) {
    results.push_back({{"960x540", &Client::embedded, {}, {}}, {"1920x1080", &Client::fullscreen, {}, {}}});
    if (!run_picture(picture, rounds, length, results.back())) return 1;
  }
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    for (const Size& size : results[i]) {
      std::printf("median %-9s %-10s ratio %.2fx, presented/decoded %.3f\n", pictures[i].c_str(), size.name,
                  median(size.ratios), median(size.shares));
    }
  }
  return 0;
}
