// The connection's eleven stages in start order, and the stop that undoes them in reverse.
#include "connection_stages.h"
#include "audio_stream.h"
#include "connection.h"
#include "connection_checks.h"
#include "control_stream.h"
#include "core_connection.h"
#include "core_input.h"
#include "core_instance.h"
#include "input_stream.h"
#include "platform.h"
#include "rtsp.h"
#include "rtsp_negotiation.h"
#include "sockets.h"
#include "video_stream.h"

#include <cstdlib>

namespace {

constexpr int kDefaultProbePorts[] = {47984, 47989, CORE_RTSP_DEFAULT_PORT};
constexpr int kStopCheckMs = 100;

// One resolve try with a probe port; 0 or the resolver's code.
int resolve_with_probe(int probePort) {
  // The resolver gets this length by pointer and may change it, so it is put back to the full
  // buffer size before another try.
  core_instance.connection.remoteAddressLength = sizeof(core_instance.connection.remoteAddress);
  return core_resolve_host(core_instance.connection.hostAddress.c_str(), AF_UNSPEC, probePort,
                           &core_instance.connection.remoteAddress, &core_instance.connection.remoteAddressLength,
                           &core_instance.connectionStopping);
}

// Sleeps, cut short by a stop; whether the whole time passed.
bool sleep_unless_stopping(int milliseconds) {
  // Sleeping in slices of at most 100 ms bounds how long a stop goes unnoticed: 250 ms becomes
  // 100, 100 and 50, with the flag read before each slice.
  while (milliseconds > 0) {
    if (core_instance.connectionStopping.load()) {
      return false;
    }
    const int slice = milliseconds < kStopCheckMs ? milliseconds : kStopCheckMs;
    core_sleep_ms(slice);
    milliseconds -= slice;
  }
  // This last look catches a stop that arrived during the final slice.
  return !core_instance.connectionStopping.load();
}

int resolve_host() {
  int rc = 0;
  if (core_instance.connection.rtspPort == CORE_RTSP_DEFAULT_PORT) {
    // The probes run in array order without a pause, and the first success ends the search. If
    // none succeeds, the code of the last probe is returned.
    for (int port : kDefaultProbePorts) {
      rc = resolve_with_probe(port);
      if (rc == 0) {
        return 0;
      }
    }
    return rc;
  }
  rc = resolve_with_probe(core_instance.connection.rtspPort);
  // A custom port leaves a single port to probe, so it gets a second try after one second. If a
  // stop cuts the wait short, the first try's code is returned.
  if (rc != 0 && sleep_unless_stopping(1000)) {
    rc = resolve_with_probe(core_instance.connection.rtspPort);
  }
  return rc;
}

// Stage 2. A failure to find the local address has its own text; it is logged here and marked
// in *ownTextLogged so the stage frame does not log the generic one.
int name_resolution(bool* ownTextLogged) {
  int rc = resolve_host();
  if (rc != 0) {
    return rc;
  }
  rc = core_get_local_address(&core_instance.connection.remoteAddress, core_instance.connection.remoteAddressLength,
                              core_instance.connection.rtspPort, &core_instance.connection.localAddress,
                              &core_instance.connection.localAddressLength);
  if (rc != 0) {
    core_log("failed to resolve local addr: %d\n", rc);
    *ownTextLogged = true;
    return rc;
  }
  core_decide_remote_mode(&core_instance.connection.settings, &core_instance.connection.remoteAddress);
  return 0;
}

// Carries the arguments of HvStartConnection that the connection state has no field for. The
// pointers are borrowed from the caller and the struct itself lives on the start's stack.
struct StartContext {
  const SERVER_INFORMATION* server;
  void* videoContext;
  int videoFlags;
  void* audioContext;
  int audioFlags;
};

// The work of stage N; *ownTextLogged tells that the work logged its failure in its own words.
int run_stage_work(int stage, const StartContext& c, bool* ownTextLogged) {
  switch (stage) {
    case CORE_STAGE_PLATFORM_INIT: return core_platform_init();
    case CORE_STAGE_NAME_RESOLUTION: return name_resolution(ownTextLogged);
    // Comes before the handshake because the handshake is given CORE_AUDIO_PINGS, which starts
    // pings on this same audio stream.
    case CORE_STAGE_AUDIO_STREAM_INIT: return core_audio_init(&core_instance.audioStream);
    case CORE_STAGE_RTSP_HANDSHAKE: {
      const int rc = core_rtsp_handshake(&core_instance.rtspHandshake, c.server);
      if (rc == 0) {
        // The packet size the host was told is the one the video stream sizes its buffers for.
        core_instance.connection.settings.maxPacketBytes = core_instance.connection.rtsp.videoPacketBytes;
        core_hand_over_negotiated(core_instance);
      }
      return rc;
    }
    case CORE_STAGE_CONTROL_STREAM_INIT: return core_control_init(&core_instance.controlStream);
    case CORE_STAGE_VIDEO_STREAM_INIT: core_video_init(&core_instance.videoStream); return 0;
    case CORE_STAGE_INPUT_STREAM_INIT: core_input_init(&core_instance.inputStream); return 0;
    case CORE_STAGE_CONTROL_STREAM_START: return core_control_start(&core_instance.controlStream);
    case CORE_STAGE_VIDEO_STREAM_START:
      return core_video_start(&core_instance.videoStream, c.videoContext, c.videoFlags);
    case CORE_STAGE_AUDIO_STREAM_START:
      return core_audio_start(&core_instance.audioStream, c.audioContext, c.audioFlags);
    case CORE_STAGE_INPUT_STREAM_START: return core_input_start(&core_instance.inputStream);
    // A stage number without a case counts as a failure, so a new stage needs a case here, a start
    // text and an undo step.
    default: return -1;
  }
}

// Indexed by stage number, so the order must match the stage constants; slot 0 belongs to no
// stage. The texts have no newline, so that "done" or the failure text can follow on.
const char* const kStartTexts[CORE_STAGE_MAX] = {
    "",
    "Initializing platform...",
    "Resolving host name...",
    "Initializing audio stream...",
    "Starting RTSP handshake...",
    "Initializing control stream...",
    "Initializing video stream...",
    "Initializing input stream...",
    "Starting control stream...",
    "Starting video stream...",
    "Starting audio stream...",
    "Starting input stream...",
};

// The result is used as a format string with the stage's code, so each text must keep exactly one
// %d. The default reads on from the start text, as in "Initializing platform...failed: 5".
const char* failure_text(int stage) {
  switch (stage) {
    case CORE_STAGE_VIDEO_STREAM_START: return "Video stream start failed: %d\n";
    case CORE_STAGE_AUDIO_STREAM_START: return "Audio stream start failed: %d\n";
    case CORE_STAGE_INPUT_STREAM_START: return "Input stream start failed: %d\n";
    default: return "failed: %d\n";
  }
}

// Runs stage N's frame; 0 or the stage's code after the stop has undone the earlier stages.
int run_stage(int stage, const StartContext& c) {
  core_log("%s", kStartTexts[stage]);
  core_instance.connection.listener.onStageBegin(stage);
  bool ownTextLogged = false;
  int rc = run_stage_work(stage, c, &ownTextLogged);
  if (rc == 0) {
    // Raised before onStageDone, so once the listener hears of the stage, a stop already includes
    // it.
    core_instance.stageReached.store(stage);
    core_instance.connection.listener.onStageDone(stage);
    core_log("done\n");
    return 0;
  }
  if (!ownTextLogged) {
    core_log(failure_text(stage), rc);
  }
  // The counter still names the stage before, so the stop does not undo the failed one; its work
  // must release what it took before returning an error. If the video start fails, for example,
  // the first undo to run is control_stop.
  core_instance.connection.listener.onStageError(stage, rc);
  core_stop_connection();
  return rc;
}

// One step down: only when the counter names this stage.
void undo_stage(int stage, const char* text, void (*work)()) {
  // With the counter at 5, the calls for stages 11 to 6 return here, the call for 5 does its work
  // and stores 4, and the next call then matches.
  if (core_instance.stageReached.load() != stage) {
    return;
  }
  if (text != nullptr) {
    core_log("%s", text);
  }
  if (work != nullptr) {
    work();
  }
  core_instance.stageReached.store(stage - 1);
  if (text != nullptr) {
    core_log("done\n");
  }
}

// undo_stage takes a function pointer without arguments, so small functions like this one supply
// the stream.
void input_stop() {
  core_input_stop(&core_instance.inputStream);
}
void input_destroy() {
  core_input_destroy(&core_instance.inputStream);
}
void audio_stop() {
  core_audio_stop(&core_instance.audioStream);
}
void audio_destroy() {
  core_audio_destroy(&core_instance.audioStream);
}
void control_stop() {
  (void)core_control_stop(&core_instance.controlStream);
}
void control_destroy() {
  core_control_destroy(&core_instance.controlStream);
}

}  // namespace

// Returns 0 once onConnected has been called, -1 if the preparation refuses the arguments, or else
// the failing stage's code. On both failure paths the stop has already run.
int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags) {
  CORE_CONNECTION_STATE& c = core_instance.connection;
  const CORE_START_RECORDS records{
      &c.version,      &c.settings,           &c.video, &c.audio, &c.listener, &c.hostAddress, &c.rtspPort,
      &c.localAddress, &c.localAddressLength, &c.rtsp};
  if (core_prepare_connection(records, server, settings, listener, video, audio) != 0) {
    core_stop_connection();
    return -1;
  }
  // The previous stop silenced termination reports; without this, the end of the new connection
  // would not reach the listener.
  core_instance.termination.rearm();
  core_instance.connectionStopping.store(false);
  // A start called off before it got here stays called off (read after the clear, so that a call
  // racing it is never lost).
  if (core_instance.startInterrupted.load()) core_instance.connectionStopping.store(true);
  const StartContext context{server, videoContext, videoFlags, audioContext, audioFlags};
  // The loop does not test connectionStopping itself; a called-off start ends when a stage's work
  // returns nonzero.
  for (int stage = CORE_STAGE_PLATFORM_INIT; stage <= CORE_STAGE_INPUT_STREAM_START; ++stage) {
    int rc = run_stage(stage, context);
    if (rc != 0) {
      return rc;
    }
  }
  // A small nudge of the pointer makes the host show its cursor from the start.
  (void)core_send_mouse_move(1, 1);
  // Puts time between two opposite moves whose sum leaves the pointer where it was.
  core_sleep_ms(10);
  (void)core_send_mouse_move(-1, -1);
  core_sleep_ms(10);
  core_instance.connection.listener.onConnected();
  return 0;
}

void core_stop_connection() {
  // Comes before the teardown, so that a unit reporting an end while it is being stopped is not
  // passed on to the listener as a termination.
  core_instance.termination.silence();
  core_instance.connectionStopping.store(true);

  // The calls must run from the highest stage to the lowest. One out of order would not match the
  // counter, and the stages below it would stay standing.
  undo_stage(CORE_STAGE_INPUT_STREAM_START, "Stopping input stream...", input_stop);
  undo_stage(CORE_STAGE_AUDIO_STREAM_START, "Stopping audio stream...", audio_stop);
  undo_stage(CORE_STAGE_VIDEO_STREAM_START, "Stopping video stream...",
             [] { core_video_stop(&core_instance.videoStream); });
  undo_stage(CORE_STAGE_CONTROL_STREAM_START, "Stopping control stream...", control_stop);
  undo_stage(CORE_STAGE_INPUT_STREAM_INIT, "Cleaning up input stream...", input_destroy);
  undo_stage(CORE_STAGE_VIDEO_STREAM_INIT, "Cleaning up video stream...",
             [] { core_video_destroy(&core_instance.videoStream); });
  undo_stage(CORE_STAGE_CONTROL_STREAM_INIT, "Cleaning up control stream...", control_destroy);
  // There is nothing to tear down for the handshake, but the call must stay: it lowers the counter
  // from 4 to 3, without which the audio stream and platform would not be cleaned up.
  undo_stage(CORE_STAGE_RTSP_HANDSHAKE, nullptr, nullptr);
  undo_stage(CORE_STAGE_AUDIO_STREAM_INIT, "Cleaning up audio stream...", audio_destroy);
  undo_stage(CORE_STAGE_NAME_RESOLUTION, nullptr, nullptr);
  undo_stage(CORE_STAGE_PLATFORM_INIT, "Cleaning up platform...", core_platform_cleanup);

  core_instance.connection.hostAddress.clear();
  // Cleared so that an interrupt meant for this connection does not call off the next start.
  // connectionStopping stays set until that start clears it.
  core_instance.startInterrupted.store(false);
}

// The order of the two stores matters. If startInterrupted is set before the start reads it, the
// start sets connectionStopping again; if it is set after that read, the store to
// connectionStopping also falls after the start's clear and so stands.
void HvInterruptConnection() {
  core_instance.startInterrupted.store(true);
  core_instance.connectionStopping.store(true);
}
