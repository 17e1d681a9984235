#pragma once
// The overlay bitmap laid over the stream, process-wide. Every set and every clear bumps the
// generation, so the presenter knows when to rebuild its texture.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/dispatch/records.h"

namespace orvane::dispatch {

struct OverlaySnapshot {
  std::uint64_t generation = 0;
  std::shared_ptr<const Overlay> overlay;  // null when none is shown
};

// Stores or removes the overlay and logs "bindirme: ..."; any thread.
void set_overlay(std::optional<Overlay> overlay);
OverlaySnapshot current_overlay();

}  // namespace orvane::dispatch
