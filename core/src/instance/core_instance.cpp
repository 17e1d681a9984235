// The core's one process-wide instance and the operations on the connection as a whole.
#include "core_instance.h"

#include "control_stream.h"
#include "platform.h"

// Builds the single core_instance and wires its units together by pointers, so that they share one
// connection state without reaching for the global. Small adapter classes carry video requests and
// input sends to the control stream, and the handshake's ping start to the audio stream. After the
// handshake, core_hand_over_negotiated copies the settled reference-frame flag into the units.
// CORE_ASYNC_TERMINATION turns the first end reported by a unit into one listener callback on a
// separate thread.
CORE_INSTANCE::CORE_INSTANCE() {
  core_bind_views(*this);
}

// The views point into the instance, so it must stay at one address while they are in use. Binding
// again replaces whole views, including rfiEnabled, so after a handshake core_hand_over_negotiated
// has to follow.
void core_bind_views(CORE_INSTANCE& in) {
  CORE_CONNECTION_STATE& connection = in.connection;
  in.rtspTransport.host = {&connection.remoteAddress, &connection.remoteAddressLength, &connection.rtspPort,
                           connection.settings.inputKey, &in.connectionStopping};
  in.rtspHandshake.connection = {&in.rtspTransport,    &connection.version, &connection.settings,
                                 &connection.video,    &connection.audio,   &connection.remoteAddress,
                                 &connection.rtspPort, &connection.rtsp,    &in.audioPings};

  // This view is copied into the depacketizer, the queue and the stream's links. The copies share
  // what they point to, but each has its own rfiEnabled.
  const CORE_VIDEO_CONNECTION video{&connection.settings, &connection.version, &connection.rtsp, &connection.video};
  in.depacketizer.connection = video;
  // The depacketizer and the queue must use the same pool, the one owned by the video stream.
  in.depacketizer.packetPool = &in.videoStream.packetPool;
  in.depacketizer.feedback = &in.videoFeedback;
  in.depacketizer.keyFrameReceived = &in.videoKeyFrameReceived;
  in.videoStream.queue.connection = video;
  in.videoStream.queue.packetPool = &in.videoStream.packetPool;
  in.videoStream.queue.feedback = &in.videoFeedback;
  in.videoStream.queue.depacketizer = &in.depacketizer;
  in.videoStream.links = {video,
                          &in.termination,
                          &connection.remoteAddress,
                          &connection.remoteAddressLength,
                          &connection.localAddress,
                          &connection.localAddressLength,
                          &in.connectionStopping,
                          connection.rtsp.videoPing,
                          &in.videoTiming,
                          &in.depacketizer,
                          &in.videoKeyFrameReceived};
  in.audioStream.connection = {&connection.version,
                               &connection.settings,
                               &connection.audio,
                               &in.termination,
                               &connection.rtsp,
                               &connection.remoteAddress,
                               &connection.remoteAddressLength,
                               &connection.localAddress,
                               &connection.localAddressLength};
  in.inputStream.connection = {&connection.version,
                               connection.settings.inputKey,
                               connection.settings.inputIv,
                               &connection.remoteAddress,
                               &connection.remoteAddressLength,
                               &in.connectionStopping,
                               &in.inputOnControl,
                               &in.termination};
  in.controlStream.connection = {&connection.version,       connection.settings.inputKey,    &connection.rtsp,
                                 &connection.remoteAddress, &connection.remoteAddressLength, &connection.localAddress,
                                 &connection.listener,      &in.connectionStopping,          &in.termination};
}

void core_hand_over_negotiated(CORE_INSTANCE& in) {
  const bool rfi = core_rfi_enabled(in.connection);
  // The flag is held by value, so every copy of the video view has to be written, along with the
  // control stream's; a missed one would disagree with the rest.
  in.depacketizer.connection.rfiEnabled = rfi;
  in.videoStream.queue.connection.rfiEnabled = rfi;
  in.videoStream.links.connection.rfiEnabled = rfi;
  in.controlStream.connection.rfiEnabled = rfi;
}

// The video units see just the CORE_VIDEO_FEEDBACK interface; this and the following methods pass
// their requests to the bound control stream.
void CORE_CONTROL_FEEDBACK::requestIdr() {
  core_control_request_idr(&control_);
}

void CORE_CONTROL_FEEDBACK::queueRfiRange(uint32_t firstFrame, uint32_t lastFrame) {
  core_control_queue_rfi_range(&control_, firstFrame, lastFrame);
}

void CORE_CONTROL_FEEDBACK::queueLtrAck(uint32_t frame, bool acknowledge) {
  core_control_queue_ltr_ack(&control_, frame, acknowledge);
}

void CORE_CONTROL_FEEDBACK::queueFrameFecStatus(const uint8_t* status) {
  core_control_queue_frame_fec_status(&control_, status);
}

void CORE_CONTROL_FEEDBACK::updateConnectionStatus(uint32_t currentFrame) {
  core_control_update_connection_status(&control_, currentFrame);
}

uint8_t CORE_CONTROL_FEEDBACK::hdrEnabled() {
  return core_control_hdr_enabled(&control_);
}

// Input packets are far below the control stream's 16-bit length limit.
int CORE_CONTROL_INPUT::send(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool moreToCome) {
  return core_control_send_input(&control_, message, static_cast<int16_t>(length), channel, flags, moreToCome);
}

void CORE_CONTROL_INPUT::flush() {
  core_control_flush(&control_);
}

// Needs an initialised audio stream, which the stage order provides by placing audio init before
// the handshake. The result goes back unchanged.
int CORE_AUDIO_PINGS::startAudioPing() {
  return core_audio_start_ping(&audio_);
}

// Defined above log_installed because objects in one source file are initialised in order, so the
// listener exists before logging is pointed at it.
CORE_INSTANCE core_instance;

namespace {

// The core's log lines go to the one connection's listener from the start of the process.
[[maybe_unused]] const bool log_installed = (core_log_to_listener(&core_instance.connection.listener), true);

}  // namespace

// Assigns in place, so pointers to the connection's fields stay valid. It sets stageReached to 0
// without undoing anything, so call it with no stage standing; a later stop would skip those
// units.
void core_reset_connection_state() {
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connectionStopping.store(false);
  core_instance.startInterrupted.store(false);
  core_instance.termination.rearm();
  core_instance.stageReached.store(0);
}

// Tests the decoder's capability bits, not the host's offer. The first matching format decides: a
// negotiated H265 stream with just CAPABILITY_RFI_H264 gives false, as does a format outside the
// three masks.
bool core_host_supports_rfi(const CORE_CONNECTION_STATE& connection) {
  const int format = connection.rtsp.negotiatedVideoFormat;
  const int capabilities = connection.video.videoCapabilityMask;
  if ((format & CORE_VIDEO_FORMAT_MASK_H264) != 0) {
    return (capabilities & CAPABILITY_RFI_H264) != 0;
  }
  if ((format & CORE_VIDEO_FORMAT_MASK_H265) != 0) {
    return (capabilities & CAPABILITY_RFI_HEVC) != 0;
  }
  if ((format & CORE_VIDEO_FORMAT_MASK_AV1) != 0) {
    return (capabilities & CAPABILITY_RFI_AV1) != 0;
  }
  return false;
}

bool core_rfi_enabled(const CORE_CONNECTION_STATE& connection) {
  return core_host_supports_rfi(connection) && connection.rtsp.hostSupportsRfi;
}

// Runs on the new thread and looks up the callback at that moment; a null onTerminated means the
// end goes unannounced.
void CORE_ASYNC_TERMINATION::deliver(void* self) {
  auto* termination = static_cast<CORE_ASYNC_TERMINATION*>(self);
  CORE_TERMINATED_CALLBACK callback = termination->listener_.onTerminated;
  if (callback != nullptr) {
    callback(termination->code_.load());
  }
}

void CORE_ASYNC_TERMINATION::terminated(int code) {
  if (stopping_.load()) {
    return;
  }
  // Only the first report of a connection is delivered.
  bool expected = false;
  // The exchange lets one of several reporting threads through. silence() sets the same flag, so a
  // report that passed the stopping check just before a stop can still be turned away here.
  if (!reported_.compare_exchange_strong(expected, true)) {
    return;
  }
  // Stored before the thread starts, because deliver reads it there. One slot is enough, since
  // reported_ holds back further reports until rearm().
  code_.store(code);
  if (int rc = start_(deliver, this); rc != 0) {
    core_log("Failed to create termination thread: %d\n", rc);
  }
}

int CORE_ASYNC_TERMINATION::start_detached(void (*run)(void*), void* context) {
  CORE_THREAD thread;
  const int rc = core_thread_create("AsyncTerm", run, context, &thread);
  // Nobody joins the thread, so its handle is closed at once, and only if creation succeeded. The
  // context must outlive the thread.
  if (rc == 0) core_thread_close(&thread);
  return rc;
}
