// What the presenter leaves in SDL's queue while no surface exists: only controller arrivals and
// removals, in their order, for the next surface.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "sdl/sdl_video.h"

namespace orvane::sdl {
namespace {

TEST(SdlIdleQueue, KeepsOnlyControllerArrivalsAndRemovals) {
  // The hint has to be set before the events start, because that start is when SDL would install
  // its own SIGINT and SIGTERM handlers.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  // Anything the start itself has queued would otherwise turn up in the final comparison.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  // SDL numbers the remapped event directly after the removed one, so a drop range that begins one
  // type too late leaves it behind and fails the test.
  const std::vector<std::pair<Uint32, Sint32>> pushed = {
      {SDL_KEYDOWN, 0},
      {SDL_CONTROLLERDEVICEADDED, 3},
      {SDL_WINDOWEVENT, 0},
      {SDL_JOYDEVICEADDED, 3},
      {SDL_CONTROLLERDEVICEREMOVED, 5},
      {SDL_CONTROLLERDEVICEREMAPPED, 5},
      {SDL_CONTROLLERBUTTONDOWN, 5},
      {SDL_QUIT, 0},
  };
  for (const auto& [type, which] : pushed) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_CONTROLLERDEVICEADDED || type == SDL_CONTROLLERDEVICEREMOVED) event.cdevice.which = which;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  drop_events_but_controller_devices();

  std::vector<std::pair<Uint32, Sint32>> left;
  SDL_Event event;
  // SDL_GETEVENT takes events off the queue without pumping, so real devices cannot add to what is
  // compared.
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    left.emplace_back(event.type, event.cdevice.which);
  }
  const std::vector<std::pair<Uint32, Sint32>> expected = {{SDL_CONTROLLERDEVICEADDED, 3},
                                                           {SDL_CONTROLLERDEVICEREMOVED, 5}};
  EXPECT_EQ(left, expected);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
}  // namespace orvane::sdl
