#pragma once
// Which decoder a stream's video goes to, and how many slice threads the software decoder runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/common/video_backend.h"

namespace orvane::stream::video {

struct BackendChoice {
  bool hardware = false;
  std::string reason;  // for the log line naming the chosen decoder
};

// Software up to 1920 x 1080 pixels on four or more processors, hardware otherwise, unless forced.
BackendChoice choose_backend(VideoBackend backend, std::uint32_t pixels, unsigned processors);

struct SoftwareThreads {
  unsigned threads = 1;
  std::optional<std::uint32_t> slices_per_frame;  // asked of the host; absent on one processor
};

// At most four slice threads; slices are asked only when there are at least two processors.
SoftwareThreads software_threads(unsigned processors);

}  // namespace orvane::stream::video
