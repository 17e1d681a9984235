// Process-wide state of the one connection the core serves.
#pragma once

#include "audio_stream.h"
#include "connection.h"
#include "control_stream_state.h"
#include "input_stream.h"
#include "rtsp.h"
#include "rtsp_negotiation.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_stream.h"

#include <netinet/in.h>

#include <atomic>
#include <string>

struct CORE_CONNECTION_STATE {
  CORE_LISTENER_TABLE listener;
  CORE_VIDEO_TABLE video;
  CORE_AUDIO_TABLE audio;
  CORE_TERMINATED_CALLBACK callerOnTerminated;

  std::string hostAddress;
  CORE_HOST_VERSION version;
  CORE_STREAM_SETTINGS settings;

  uint16_t rtspPort;
  sockaddr_storage remoteAddress;
  socklen_t remoteAddressLength;
  sockaddr_storage localAddress;
  socklen_t localAddressLength;

  CORE_RTSP_RESULTS rtsp;
};

// The video path's requests, routed to the control stream's own entries.
CORE_VIDEO_FEEDBACK core_video_feedback_default();

// Everything the core keeps for the life of the process, in one place. Only the core's C entry
// points are meant to reach it; the units below them take what they need as arguments.
struct CORE_INSTANCE {
  // Binds the units' views of each other's state.
  CORE_INSTANCE();

  CORE_CONNECTION_STATE connection;

  // Flags and counters read by several threads.
  std::atomic<bool> connectionStopping{false};
  // Set by HvInterruptConnection, cleared by the stop: a start's own check-up must not forget it.
  std::atomic<bool> startInterrupted{false};
  std::atomic<bool> terminationReported{false};
  std::atomic<int> stageReached{0};
  std::atomic<int> terminationCode{0};

  CORE_RTSP_TRANSPORT rtspTransport;
  CORE_RTSP_HANDSHAKE rtspHandshake;

  CORE_CONTROL_STREAM controlStream;

  CORE_VIDEO_STREAM videoStream;
  // Set once the depacketizer has handed on a whole key frame; the receive thread's no-frame watch reads it.
  std::atomic<bool> videoKeyFrameReceived{false};
  CORE_VIDEO_TIMING videoTiming = core_video_default_timing();
  CORE_DEPACKETIZER depacketizer;
  // The table in use; it starts as core_video_feedback_default().
  CORE_VIDEO_FEEDBACK videoFeedback = core_video_feedback_default();

  CORE_AUDIO_STREAM audioStream;

  CORE_INPUT_STREAM inputStream;
};

extern CORE_INSTANCE core_instance;

// Writes the core's defaults into the connection's state (used before a start has installed the
// caller's tables).
void core_reset_connection_state();
bool core_host_supports_rfi();
bool core_rfi_enabled();
// Reports the connection's end to the caller once, on a thread of its own, unless a stop is under way.
void core_async_connection_terminated(int code);
