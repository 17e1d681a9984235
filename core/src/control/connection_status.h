// The connection-status judgement: from the frames the video path saw and received, whether the
// connection is good enough (CORE_CONN_STATUS_OKAY) or poor (CORE_CONN_STATUS_POOR), judged over
// windows of 3 s once the stream's first 3 s have passed.
#pragma once

#include "core.h"

#include <atomic>
#include <cstdint>

struct CORE_CONNECTION_STATUS {
  // The newest frame the video path saw: read by the control stream's threads too.
  std::atomic<uint32_t> lastSeenFrame{0};
  // Frames received in the current window, counted by the video path's acknowledgements.
  std::atomic<uint32_t> framesReceived{0};
  // The rest is touched by the video receive thread only.
  uint64_t firstFrameTimeMs = 0;
  uint64_t windowStartMs = 0;
  uint32_t framesExpected = 0;
  uint32_t previousLoss = 0;
  int status = CORE_CONN_STATUS_OKAY;
};

// Back to the state before a stream's first frame.
void core_connection_status_reset(CORE_CONNECTION_STATUS* status);
// Frame `frame` seen at `nowMs`: the new status when this turn changed it, otherwise -1.
int core_connection_status_update(CORE_CONNECTION_STATUS* status, uint32_t frame, uint64_t nowMs);
