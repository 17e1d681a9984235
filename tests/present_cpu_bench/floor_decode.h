#pragma once
// The floor of the client's streaming cost: a bare libavcodec decode, with the client's decoder
// settings (4 slice threads, low delay), of the frames the stand-in host sends, paced at their rate.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::present_bench {

struct EncodedFrames {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::vector<std::vector<std::uint8_t>> units;  // Annex B access units, a key frame first
};

// The stand-in host's test pattern encoded as it encodes it for the client: H.264, 4 slices per
// frame, a key frame every 2 seconds. Empty, with the reason in *error, when the encoder fails.
EncodedFrames encode_host_frames(int width, int height, int fps, int count, std::string* error);

struct FloorRun {
  double cpu_seconds = 0;  // this process's CPU time (all threads) over the run
  double wall_seconds = 0;
  std::uint64_t decoded = 0;
};

// Decodes the frames in a loop, one every 1/fps seconds, for `duration`.
FloorRun run_floor(const EncodedFrames& frames, std::chrono::milliseconds duration, std::string* error);

// A process's CPU time so far (user and system, all its threads) from /proc; negative when unreadable.
double process_cpu_seconds(int pid);

}  // namespace orvane::present_bench
