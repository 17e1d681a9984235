// The core's one process-wide instance and the operations on the connection as a whole.
#include "core_instance.h"

#include "control_stream.h"
#include "platform.h"

namespace {

int start_audio_ping() {
  return core_audio_start_ping(&core_instance.audioStream);
}

// Input packets are far below the control stream's 16-bit length limit.
int send_input_on_control(const uint8_t* message, int length, uint8_t channel, uint32_t flags, bool moreToCome) {
  return sendInputPacketOnControlStream(message, static_cast<int16_t>(length), channel, flags, moreToCome);
}

}  // namespace

CORE_INSTANCE::CORE_INSTANCE() {
  rtspTransport.host = {&connection.remoteAddress, &connection.remoteAddressLength, &connection.rtspPort,
                        connection.settings.inputKey, &connectionStopping};
  rtspHandshake.connection = {&rtspTransport,       &connection.version, &connection.settings,
                              &connection.video,    &connection.audio,   &connection.remoteAddress,
                              &connection.rtspPort, &connection.rtsp,    start_audio_ping};

  const CORE_VIDEO_CONNECTION video{&connection.settings, &connection.version, &connection.rtsp, &connection.video,
                                    core_rfi_enabled};
  depacketizer.connection = video;
  depacketizer.packetPool = &videoStream.packetPool;
  depacketizer.feedback = &videoFeedback;
  depacketizer.keyFrameReceived = &videoKeyFrameReceived;
  videoStream.queue.connection = video;
  videoStream.queue.packetPool = &videoStream.packetPool;
  videoStream.queue.feedback = &videoFeedback;
  videoStream.queue.depacketizer = &depacketizer;
  videoStream.links = {video,
                       &connection.listener,
                       &connection.remoteAddress,
                       &connection.remoteAddressLength,
                       &connection.localAddress,
                       &connection.localAddressLength,
                       &connectionStopping,
                       connection.rtsp.videoPing,
                       &videoTiming,
                       &depacketizer,
                       &videoKeyFrameReceived};
  audioStream.connection = {&connection.version,
                            &connection.settings,
                            &connection.audio,
                            &connection.listener,
                            &connection.rtsp,
                            &connection.remoteAddress,
                            &connection.remoteAddressLength,
                            &connection.localAddress,
                            &connection.localAddressLength};
  inputStream.connection = {&connection.version,
                            connection.settings.inputKey,
                            connection.settings.inputIv,
                            &connection.remoteAddress,
                            &connection.remoteAddressLength,
                            &connectionStopping,
                            send_input_on_control,
                            core_control_flush,
                            core_async_connection_terminated};
  controlStream.connection = {&connection.version,
                              connection.settings.inputKey,
                              &connection.rtsp,
                              &connection.remoteAddress,
                              &connection.remoteAddressLength,
                              &connection.localAddress,
                              &connection.listener,
                              &connectionStopping,
                              core_async_connection_terminated,
                              core_rfi_enabled};
}

CORE_INSTANCE core_instance;

namespace {

// The core's log lines go to the one connection's listener from the start of the process.
[[maybe_unused]] const bool log_installed = (core_log_to_listener(&core_instance.connection.listener), true);

void async_termination_thread(void*) {
  CORE_TERMINATED_CALLBACK callback = core_instance.connection.callerOnTerminated;
  if (callback != nullptr) {
    callback(core_instance.terminationCode.load());
  }
}

}  // namespace

CORE_VIDEO_FEEDBACK core_video_feedback_default() {
  return CORE_VIDEO_FEEDBACK{core_control_request_idr,
                             core_control_queue_rfi_range,
                             core_control_queue_ltr_ack,
                             core_control_queue_frame_fec_status,
                             core_control_update_connection_status,
                             core_control_hdr_enabled};
}

void core_reset_connection_state() {
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connectionStopping.store(false);
  core_instance.startInterrupted.store(false);
  core_instance.terminationReported.store(false);
  core_instance.stageReached.store(0);
  core_instance.terminationCode.store(0);
}

bool core_host_supports_rfi() {
  int format = core_instance.connection.rtsp.negotiatedVideoFormat;
  int capabilities = core_instance.connection.video.videoCapabilityMask;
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

bool core_rfi_enabled() {
  return core_host_supports_rfi() && core_instance.connection.rtsp.hostSupportsRfi;
}

void core_async_connection_terminated(int code) {
  if (core_instance.connectionStopping.load()) {
    return;
  }
  // Only the first report of a connection is delivered.
  bool expected = false;
  if (!core_instance.terminationReported.compare_exchange_strong(expected, true)) {
    return;
  }
  core_instance.terminationCode.store(code);
  CORE_THREAD thread;
  int rc = core_thread_create("AsyncTerm", async_termination_thread, nullptr, &thread);
  if (rc != 0) {
    core_log("Failed to create termination thread: %d\n", rc);
    return;
  }
  core_thread_close(&thread);
}

// The control stream of the one connection, for the units that reach it without holding it.

void core_control_request_idr() {
  core_control_request_idr(&core_instance.controlStream);
}

void core_control_queue_rfi_range(uint32_t firstFrame, uint32_t lastFrame) {
  core_control_queue_rfi_range(&core_instance.controlStream, firstFrame, lastFrame);
}

void core_control_queue_ltr_ack(uint32_t frame, bool acknowledge) {
  core_control_queue_ltr_ack(&core_instance.controlStream, frame, acknowledge);
}

void core_control_queue_frame_fec_status(const uint8_t* status) {
  core_control_queue_frame_fec_status(&core_instance.controlStream, status);
}

void core_control_update_connection_status(uint32_t frame) {
  core_control_update_connection_status(&core_instance.controlStream, frame);
}

int sendInputPacketOnControlStream(const uint8_t* data, int16_t length, uint8_t channel, uint32_t flags,
                                   bool moreToCome) {
  return core_control_send_input(&core_instance.controlStream, data, length, channel, flags, moreToCome);
}

void core_control_flush() {
  core_control_flush(&core_instance.controlStream);
}

uint8_t core_control_hdr_enabled() {
  return core_control_hdr_enabled(&core_instance.controlStream);
}
