#pragma once
// Where every SDL subsystem of the program starts (inside this layer only).

#include <cstdint>

namespace orvane::sdl {

// Starts the SDL subsystems of `flags` (SDL_INIT_*) with SDL's own signal handlers off. SDL would
// otherwise take SIGINT and SIGTERM wherever nothing handles them yet and turn them into a quit
// event that nothing reads: the signals would no longer end the program, and they would miss the
// session end's handling of them wherever that came later. Answers SDL's result: 0 on success.
int start_subsystems(std::uint32_t flags);

}  // namespace orvane::sdl
