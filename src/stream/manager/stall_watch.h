#pragma once
// The stall watch that the manager runs beside a live stream.

#include <cstdint>

#include "base/clock.h"
#include "stream/manager/stream_manager.h"

namespace orvane::stream {

// One look of the stall watch: whether the watch goes on, and whether the stream stalled.
enum class StallVerdict { KeepWatching, StopWatching, Stalled };
StallVerdict check_for_stall(const StreamManager& manager, std::uint64_t generation, const base::Clock& clock);

}  // namespace orvane::stream
