/*
 * Tables of inputs and expected answers for the choices made when a decoder opens: hardware or
 * software, how many slice threads, and what the environment's word means. Each row is independent
 * of the others, and a failing row prints its input or its expected reason.
 */
#include "stream/video/backend_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::stream::video {
namespace {

TEST(BackendChoice, AutomaticForcedAndTheReasons) {
  struct Case {
    VideoBackend backend;
    std::uint32_t pixels;
    unsigned processors;
    bool hardware;
    std::string reason;
  };
  // The first two rows sit on either side of the limit: 1920 x 1080 = 2,073,600 pixels stay in
  // software with 4 processors, one pixel more goes to hardware. The forced rows use sizes and
  // processor counts for which Automatic would choose the opposite.
  const std::vector<Case> cases = {
      {VideoBackend::Automatic, 2'073'600, 4, false, "1080p ve altı, 4 çekirdek"},
      {VideoBackend::Automatic, 2'073'601, 4, true, "1080p üstü (2073601 piksel)"},
      {VideoBackend::Automatic, 921'600, 3, true, "3 çekirdek"},
      {VideoBackend::Automatic, 921'600, 16, false, "1080p ve altı, 16 çekirdek"},
      {VideoBackend::Automatic, 8'294'400, 16, true, "1080p üstü (8294400 piksel)"},
      {VideoBackend::Hardware, 100, 16, true, "ORVANE_VIDEO_BACKEND=ffmpeg-hw"},
      {VideoBackend::Software, 8'294'400, 1, false, "ORVANE_VIDEO_BACKEND=ffmpeg-sw"},
  };
  for (const auto& c : cases) {
    const BackendChoice choice = choose_backend(c.backend, c.pixels, c.processors);
    EXPECT_EQ(choice.hardware, c.hardware) << c.reason;
    EXPECT_EQ(choice.reason, c.reason);
  }
}

TEST(BackendChoice, SliceThreads) {
  struct Case {
    unsigned processors;
    unsigned threads;
    std::optional<std::uint32_t> slices;
  };
  // Zero processors count as one. A single thread asks for no slices, hence nullopt, and 8
  // processors still give 4 threads.
  const std::vector<Case> cases = {{0, 1, std::nullopt}, {1, 1, std::nullopt}, {2, 2, 2U},
                                   {3, 3, 3U},           {4, 4, 4U},           {8, 4, 4U}};
  for (const auto& c : cases) {
    const SoftwareThreads threads = software_threads(c.processors);
    EXPECT_EQ(threads.threads, c.threads) << c.processors;
    EXPECT_EQ(threads.slices_per_frame, c.slices) << c.processors;
  }
}

TEST(BackendChoice, EnvironmentWords) {
  struct Case {
    const char* value;
    VideoBackend backend;
  };
  // Only the exact words count: other case, a trailing space or an empty value all mean Automatic.
  const std::vector<Case> cases = {{nullptr, VideoBackend::Automatic},      {"ffmpeg-hw", VideoBackend::Hardware},
                                   {"ffmpeg-sw", VideoBackend::Software},   {"FFMPEG-HW", VideoBackend::Automatic},
                                   {"ffmpeg-hw ", VideoBackend::Automatic}, {"", VideoBackend::Automatic}};
  for (const auto& c : cases) EXPECT_EQ(video_backend_from(c.value), c.backend) << (c.value ? c.value : "(unset)");
}

}  // namespace
}  // namespace orvane::stream::video
