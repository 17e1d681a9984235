// The video path's requests, routed to the control stream.
#include "video_feedback.h"
#include "control_stream.h"

// Fills the video path's callback table with the control stream's functions; the initialisers are
// positional, so their order must match the fields of CORE_VIDEO_FEEDBACK.
CORE_VIDEO_FEEDBACK core_video_feedback_default() {
  return CORE_VIDEO_FEEDBACK{core_control_request_idr,
                             core_control_queue_rfi_range,
                             core_control_queue_ltr_ack,
                             core_control_queue_frame_fec_status,
                             core_control_update_connection_status,
                             core_control_hdr_enabled};
}
