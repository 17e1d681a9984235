// SDL's audio subsystem behind the stream's real output, on SDL's dummy driver: it runs while a
// stream has its output open and stops when the output closes, since at rest its device watcher
// would keep waking the program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>

#include "sdl/sdl_audio.h"
#include "stream/audio/audio_decoder.h"
#include "stream/audio/main_thread_start.h"
#include "stream/audio/sdl_sink.h"

namespace orvane::stream::audio {
namespace {

const halvex::stream::OpusMultistreamConfig kStereo{48000, 2, 1, 1, 240, {0, 1}};

class SdlOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound card needed
    // This thread plays the main thread: its jobs run at once.
    set_main_thread_poster([](std::function<void()> job) {
      job();
      return true;
    });
  }
  void TearDown() override { set_main_thread_poster(nullptr); }
};

TEST_F(SdlOutputTest, TheSubsystemRunsOnlyWhileAStreamHasItsOutput) {
  auto made = AudioDecoder::create();
  ASSERT_TRUE(made.has_value()) << made.error();
  std::unique_ptr<AudioDecoder> decoder = std::move(*made);
  ASSERT_FALSE(sdl::audio_subsystem_running());

  // Two streams one after the other on one decoder, then a third whose decoder is released with
  // its output still open.
  for (int stream = 1; stream <= 3; ++stream) {
    ASSERT_EQ(decoder->audio_init(2, 0x3, kStereo), 0);
    ASSERT_TRUE(decoder->figures().playout.has_value()) << "stream " << stream << ": no output opened";
    EXPECT_TRUE(sdl::audio_subsystem_running()) << "stream " << stream;
    if (stream < 3) {
      decoder->audio_stop();
    } else {
      decoder.reset();
    }
    EXPECT_FALSE(sdl::audio_subsystem_running()) << "after stream " << stream;
  }
}

TEST_F(SdlOutputTest, AnOutputOpenedOverAnotherKeepsTheSubsystemUntilItCloses) {
  auto first = open_sdl_sink(48000, 2);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The second start restarts the subsystem; from then on it is the second output's.
  auto second = open_sdl_sink(48000, 2);
  ASSERT_TRUE(second.has_value()) << second.error();
  *first = nullptr;
  EXPECT_TRUE(sdl::audio_subsystem_running()) << "the older output stopped the newer one's subsystem";
  *second = nullptr;
  EXPECT_FALSE(sdl::audio_subsystem_running());
}

}  // namespace
}  // namespace orvane::stream::audio
