// What the video receive path asks of the control stream: key frames, reference-frame
// invalidation, long-term-reference acknowledgements, frame FEC status, the connection-status
// window and the host's HDR mode. The video path reaches the control stream only through this
// interface, so that the two can be exercised apart.
#pragma once

#include "control_messages.h"

#include <cstdint>

struct CORE_VIDEO_FEEDBACK {
  virtual void requestIdr() = 0;
  virtual void queueRfiRange(uint32_t firstFrame, uint32_t lastFrame) = 0;
  virtual void queueLtrAck(uint32_t frame, bool acknowledge) = 0;
  virtual void queueFrameFecStatus(const uint8_t* status) = 0;  // CORE_FRAME_FEC_STATUS_LENGTH bytes
  virtual void updateConnectionStatus(uint32_t currentFrame) = 0;
  virtual uint8_t hdrEnabled() = 0;

 protected:
  ~CORE_VIDEO_FEEDBACK() = default;
};
