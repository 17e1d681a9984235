// The connection-status judgement over windows of the frames seen and received.
#include "connection_status.h"

namespace {

// The stream settles for its first 3 s; after that each window lasts 3 s.
constexpr uint64_t kSettleMs = 3000;
constexpr uint64_t kWindowMs = 3000;
// A good connection turns poor below 71 % of its frames received, or at 85 % or less after a
// window that lost 15 % or more; a poor one is good again from 95 %.
constexpr uint32_t kPoorBelowPercent = 71;
constexpr uint32_t kPoorAfterLossAtMostPercent = 85;
constexpr uint32_t kEarlierLossPercent = 15;
constexpr uint32_t kGoodFromPercent = 95;

}  // namespace

void core_connection_status_reset(CORE_CONNECTION_STATUS* s) {
  s->lastSeenFrame.store(0);
  s->firstFrameTimeMs = 0;
  s->windowStartMs = 0;
  s->framesExpected = 0;
  s->framesReceived.store(0);
  s->previousLoss = 0;
  s->status = CORE_CONN_STATUS_OKAY;
}

int core_connection_status_update(CORE_CONNECTION_STATUS* s, uint32_t frame, uint64_t now) {
  uint32_t previous = s->lastSeenFrame.load();
  if (s->firstFrameTimeMs == 0 && previous == 0) {
    s->lastSeenFrame.store(frame);
    s->firstFrameTimeMs = now != 0 ? now : 1;
    return -1;
  }
  if (now - s->firstFrameTimeMs < kSettleMs) {
    s->lastSeenFrame.store(frame);
    return -1;
  }
  if (s->windowStartMs != 0 && now - s->windowStartMs < kWindowMs) {
    s->framesExpected += frame - previous;
    s->lastSeenFrame.store(frame);
    return -1;
  }
  int changed = -1;
  if (s->framesExpected > 0) {
    uint32_t received = s->framesReceived.load();
    uint32_t receivedPercent = static_cast<uint32_t>(static_cast<uint64_t>(received) * 100 / s->framesExpected);
    uint32_t loss = receivedPercent >= 100 ? 0 : 100 - receivedPercent;
    if (s->status == CORE_CONN_STATUS_OKAY) {
      if (receivedPercent < kPoorBelowPercent ||
          (receivedPercent <= kPoorAfterLossAtMostPercent && s->previousLoss >= kEarlierLossPercent)) {
        s->status = CORE_CONN_STATUS_POOR;
        changed = CORE_CONN_STATUS_POOR;
      }
    } else if (receivedPercent >= kGoodFromPercent) {
      s->status = CORE_CONN_STATUS_OKAY;
      changed = CORE_CONN_STATUS_OKAY;
    }
    s->previousLoss = loss;
  }
  s->windowStartMs = now;
  s->framesReceived.store(0);
  s->framesExpected = frame - previous;
  s->lastSeenFrame.store(frame);
  return changed;
}
