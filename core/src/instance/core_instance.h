// Process-wide state of the one connection the core serves.
#pragma once

#include "audio_stream.h"
#include "connection.h"
#include "connection_end.h"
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

// The video path's requests, carried to the control stream of the same connection.
class CORE_CONTROL_FEEDBACK final : public CORE_VIDEO_FEEDBACK {
 public:
  explicit CORE_CONTROL_FEEDBACK(CORE_CONTROL_STREAM& control) : control_(control) {}
  void requestIdr() override;
  void queueRfiRange(uint32_t firstFrame, uint32_t lastFrame) override;
  void queueLtrAck(uint32_t frame, bool acknowledge) override;
  void queueFrameFecStatus(const uint8_t* status) override;
  void updateConnectionStatus(uint32_t currentFrame) override;
  uint8_t hdrEnabled() override;

 private:
  CORE_CONTROL_STREAM& control_;
};

// The input stream's sends on the control stream of the same connection (hosts from version 5).
class CORE_CONTROL_INPUT final : public CORE_INPUT_CONTROL_LINK {
 public:
  explicit CORE_CONTROL_INPUT(CORE_CONTROL_STREAM& control) : control_(control) {}
  int send(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool moreToCome) override;
  void flush() override;

 private:
  CORE_CONTROL_STREAM& control_;
};

// The handshake's start of the audio stream's pings.
class CORE_AUDIO_PINGS final : public CORE_AUDIO_PING_START {
 public:
  explicit CORE_AUDIO_PINGS(CORE_AUDIO_STREAM& audio) : audio_(audio) {}
  int startAudioPing() override;

 private:
  CORE_AUDIO_STREAM& audio_;
};

// The end of the connection as the caller hears of it: the first report after a start, once, through
// the caller's own listener on a thread of its own, unless a stop is under way.
class CORE_ASYNC_TERMINATION final : public CORE_CONNECTION_END {
 public:
  // Starts run(context) on a thread that nobody joins: 0, or the platform's error.
  using Start = int (*)(void (*run)(void*), void* context);
  static int start_detached(void (*run)(void*), void* context);

  CORE_ASYNC_TERMINATION(const std::atomic<bool>& stopping, const CORE_LISTENER_TABLE& listener,
                         Start start = start_detached)
      : stopping_(stopping), listener_(listener), start_(start) {}

  void terminated(int code) override;
  // A start may be reported again; a stop reports nothing more.
  void rearm() { reported_.store(false); }
  void silence() { reported_.store(true); }
  bool reported() const { return reported_.load(); }

 private:
  static void deliver(void* self);

  const std::atomic<bool>& stopping_;
  const CORE_LISTENER_TABLE& listener_;
  const Start start_;
  std::atomic<bool> reported_{false};
  std::atomic<int> code_{0};
};

// Everything the core keeps for the life of the process, in one place. Only the core's C entry
// points are meant to reach it; the units below them take what they need as arguments.
struct CORE_INSTANCE {
  // Binds the units' views of each other's state (core_bind_views).
  CORE_INSTANCE();

  CORE_CONNECTION_STATE connection;

  // Flags and counters read by several threads.
  std::atomic<bool> connectionStopping{false};
  // Set by HvInterruptConnection, cleared by the stop: a start's own check-up must not forget it.
  std::atomic<bool> startInterrupted{false};
  std::atomic<int> stageReached{0};
  CORE_ASYNC_TERMINATION termination{connectionStopping, connection.listener};

  CORE_RTSP_TRANSPORT rtspTransport;
  CORE_RTSP_HANDSHAKE rtspHandshake;

  CORE_CONTROL_STREAM controlStream;

  CORE_VIDEO_STREAM videoStream;
  // Set once the depacketizer has handed on a whole key frame; the receive thread's no-frame watch reads it.
  std::atomic<bool> videoKeyFrameReceived{false};
  CORE_VIDEO_TIMING videoTiming = core_video_default_timing();
  CORE_DEPACKETIZER depacketizer;

  CORE_AUDIO_STREAM audioStream;

  CORE_INPUT_STREAM inputStream;

  // The units' ways to each other.
  CORE_CONTROL_FEEDBACK videoFeedback{controlStream};
  CORE_CONTROL_INPUT inputOnControl{controlStream};
  CORE_AUDIO_PINGS audioPings{audioStream};
};

// Points every unit's view at the instance's state and at the other units. The constructor does
// it; a test that lent a unit a recorder of its own calls it again to give the unit back.
void core_bind_views(CORE_INSTANCE& instance);

// Hands the facts the handshake settled to the units that read them (reference-frame
// invalidation); called before the control and video streams are initialised.
void core_hand_over_negotiated(CORE_INSTANCE& instance);

extern CORE_INSTANCE core_instance;

// Writes the core's defaults into the connection's state (used before a start has installed the
// caller's tables).
void core_reset_connection_state();
// Reference-frame invalidation of a connection: whether the decoder can take it for the negotiated
// format, and whether it is on (the host offers it too).
bool core_host_supports_rfi(const CORE_CONNECTION_STATE& connection);
bool core_rfi_enabled(const CORE_CONNECTION_STATE& connection);
