#pragma once
// The floor of the client's streaming cost: a bare libavcodec decode, with the client's decoder
// settings (its slice threads, low delay), of the frames the stand-in host sends, paced at their rate.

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
  std::vector<bool> keys;                        // which of them are key frames
};

// The slice threads of the client's software decoder on this machine, and so the slices per
// frame it asks of the host.
int client_slice_threads();

// The stand-in host's frames as it makes them for the client: H.264, client_slice_threads() slices
// per frame, a key frame every 2 seconds, the picture `picture` ("quadrants" or "game") at the
// rate the client asks for when it streams at `stream_kbps`: `count` frames as the host sends them
// from the start for the quadrants; for the game-like picture the one key-frame interval the host
// keeps and sends over and over. Empty, with the reason in *error, when the encoder fails.
EncodedFrames encode_host_frames(int width, int height, int fps, int count, const std::string& picture, int stream_kbps,
                                 std::string* error);

// Writes the frames for the stand-in's --video-frames, so that it sends these very frames.
bool store_host_frames(const EncodedFrames& frames, const std::string& path, std::string* error);

struct FloorRun {
  double cpu_seconds = 0;  // this process's CPU time (all threads) over the run
  double wall_seconds = 0;
  std::uint64_t decoded = 0;
};

// Decodes the frames in a loop, one every 1/fps seconds, for `duration`.
FloorRun run_floor(const EncodedFrames& frames, std::chrono::milliseconds duration, std::string* error);

}  // namespace orvane::present_bench
