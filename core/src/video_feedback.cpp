// The video path's requests, routed to the control stream.
#include "video_feedback.h"

#include "core_state.h"

namespace {

// The control stream of this build keeps no request queues yet; until it does, a lost frame
// is recovered by the decoder's own key-frame request path and the host's periodic key frames.
void no_request() {}
void no_range(uint32_t, uint32_t) {}
void no_ack(uint32_t, bool) {}
void no_status(const uint8_t*) {}
void no_window(uint32_t) {}
uint8_t hdr_off() {
    return 0;
}

}  // namespace

CORE_VIDEO_FEEDBACK core_video_feedback_default() {
    return CORE_VIDEO_FEEDBACK{no_request, no_range, no_ack, no_status, no_window, hdr_off};
}

CORE_VIDEO_FEEDBACK core_video_feedback = core_video_feedback_default();
