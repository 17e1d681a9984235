/*
 * Picks the decoder from a forced setting, then the picture size, then the processor count, and
 * sizes the software decoder's slice threading.
 */
#include "stream/video/backend_choice.h"

#include <algorithm>

namespace orvane::stream::video {
namespace {

constexpr std::uint32_t kSoftwarePixelLimit = 1920 * 1080;
constexpr unsigned kSoftwareMinProcessors = 4;
constexpr unsigned kMaxSliceThreads = 4;

}  // namespace

BackendChoice choose_backend(VideoBackend backend, std::uint32_t pixels, unsigned processors) {
  switch (backend) {
    case VideoBackend::Hardware: return {true, "ORVANE_VIDEO_BACKEND=ffmpeg-hw"};
    case VideoBackend::Software: return {false, "ORVANE_VIDEO_BACKEND=ffmpeg-sw"};
    case VideoBackend::Automatic: break;
  }
  const std::string cores = std::to_string(processors);
  // 1920 x 1080 is 2073600 pixels and still passes; 2560 x 1440 is 3686400 and goes to hardware
  // whatever the processor count.
  if (pixels > kSoftwarePixelLimit) return {true, "1080p üstü (" + std::to_string(pixels) + " piksel)"};
  if (processors >= kSoftwareMinProcessors) return {false, "1080p ve altı, " + cores + " çekirdek"};
  return {true, cores + " çekirdek"};
}

SoftwareThreads software_threads(unsigned processors) {
  // A count of zero is treated as one processor.
  const unsigned cores = std::max(processors, 1U);
  SoftwareThreads threads;
  threads.threads = std::min(cores, kMaxSliceThreads);
  // Eight processors give 4 threads and 4 slices, two give 2 and 2.
  if (cores >= 2) threads.slices_per_frame = threads.threads;
  return threads;
}

}  // namespace orvane::stream::video
