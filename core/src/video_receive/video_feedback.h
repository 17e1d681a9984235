// What the video receive path asks of the control stream: key frames, reference-frame
// invalidation, long-term-reference acknowledgements, frame FEC status, the connection-status
// window and the host's HDR mode. The video path reaches the control stream only through this
// table, so that the two can be exercised apart.
#pragma once

#include <cstdint>

#define CORE_FRAME_FEC_STATUS_BYTES 21

struct CORE_VIDEO_FEEDBACK {
  void (*requestIdr)();
  void (*queueRfiRange)(uint32_t firstFrame, uint32_t lastFrame);
  void (*queueLtrAck)(uint32_t frame, bool acknowledge);
  void (*queueFrameFecStatus)(const uint8_t* status);  // CORE_FRAME_FEC_STATUS_BYTES bytes
  void (*updateConnectionStatus)(uint32_t currentFrame);
  uint8_t (*hdrEnabled)();
};
