// SDL keeps its hands off the program's signals: after any of its subsystems has started, SIGINT and
// SIGTERM still do what they did before.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>

#include "sdl/sdl_audio.h"
#include "sdl/sdl_gamepad.h"
#include "sdl/sdl_video.h"

namespace orvane::sdl {
namespace {

bool default_disposition(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
}

TEST(SdlSignals, NoSubsystemTakesSigintOrSigterm) {
  // No screen and no sound card needed.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(default_disposition(SIGINT) && default_disposition(SIGTERM)) << "the test starts with handlers set";
  const struct {
    const char* name;
    std::function<base::Expected<void, std::string>()> start;
  } subsystems[] = {
      {"video", [] { return start_video_subsystem(); }},
      {"controllers", [] { return start_gamepad_subsystem(); }},
      {"audio", [] { return start_audio_subsystem(false); }},
  };
  for (const auto& subsystem : subsystems) {
    auto started = subsystem.start();
    ASSERT_TRUE(started.has_value()) << subsystem.name << ": " << started.error();
    EXPECT_TRUE(default_disposition(SIGINT)) << subsystem.name;
    EXPECT_TRUE(default_disposition(SIGTERM)) << subsystem.name;
    SDL_Quit();  // each one starts SDL's events afresh
  }
}

}  // namespace
}  // namespace orvane::sdl
