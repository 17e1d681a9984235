// The records of the one connection, its stage names, host versions and termination delivery.
#include "connection.h"
#include "core_instance.h"
#include "platform.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by stage number, so the order here must follow the stage constants.
const char* const stage_names[CORE_STAGE_MAX] = {
    "none",
    "platform initialization",
    "name resolution",
    "audio stream initialization",
    "RTSP handshake",
    "control stream initialization",
    "video stream initialization",
    "input stream initialization",
    "control stream establishment",
    "video stream establishment",
    "audio stream establishment",
    "input stream establishment",
};

// Default callbacks: accept everything, do nothing.
int default_video_setup(int, int, int, int, void*, int) {
  return 0;
}
void default_nothing() {}
int default_submit_decode_unit(CORE_ENCODED_FRAME*) {
  return 0;
}
int default_audio_init(int, const OpusMultistreamConfig*, void*, int) {
  return 0;
}
void default_audio_play(const char*, int) {}
void default_stage(int) {}
void default_stage_error(int, int) {}
void default_terminated(int) {}
void default_log(const char*, ...) {}
void default_rumble(uint16_t, uint16_t, uint16_t) {}
void default_quality(int) {}
void default_hdr(uint8_t) {}
void default_motion(uint16_t, uint8_t, uint16_t) {}
void default_led(uint16_t, uint8_t, uint8_t, uint8_t) {}
void default_trigger_effect(uint16_t, uint8_t, uint8_t, uint8_t, const uint8_t*, const uint8_t*) {}

// These tables are filled by position and must follow the field order of their types. Neighbours
// with the same signature, such as the repeated default_nothing entries, could be swapped without
// the compiler noticing.
CORE_VIDEO_TABLE default_video_table = {
    default_video_setup, default_nothing, default_nothing, default_nothing, default_submit_decode_unit, 0};
CORE_AUDIO_TABLE default_audio_table = {default_audio_init, default_nothing,    default_nothing,
                                        default_nothing,    default_audio_play, 0};
CORE_LISTENER_TABLE default_listener_table = {
    default_stage,  default_stage,  default_stage_error,    default_nothing, default_terminated,
    default_log,    default_rumble, default_quality,        default_hdr,     default_rumble,
    default_motion, default_led,    default_trigger_effect,
};

// Reads a signed decimal number as far as digits go; leading blanks and a sign are allowed.
const char* read_number(const char* text, int32_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  bool any = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    any = true;
    // Once the value has passed the 32-bit range, further digits are consumed but no longer added.
    // The 64-bit value cannot overflow, and the returned pointer still lands after the whole
    // number.
    if (value < 0x80000000ll) {
      value = value * 10 + (*p - '0');
    }
    ++p;
  }
  if (!any) {
    // A non-numeric part reads 0 and consumes nothing of the text.
    *out = 0;
    // Returns the start rather than p, so blanks or a sign already passed are given back to the
    // caller.
    return text;
  }
  // The magnitude is clamped before the sign is applied, so results run from -2147483647 to
  // 2147483647.
  if (value > 0x7FFFFFFFll) {
    value = 0x7FFFFFFFll;
  }
  *out = static_cast<int32_t>(negative ? -value : value);
  return p;
}

// Runs on its own thread, so a slow callback does not hold up the unit that reported the end. It
// takes no context: both the callback and the code come from core_instance.
void async_termination_thread(void*) {
  CORE_TERMINATED_CALLBACK callback = core_instance.connection.callerOnTerminated;
  if (callback != nullptr) {
    callback(core_instance.terminationCode.load());
  }
}

}  // namespace

// Does nothing while the connection's listener has no log callback, which is also the state after
// core_reset_connection_state.
void core_log(const char* format, ...) {
  CORE_LOG_CALLBACK callback = core_instance.connection.listener.onLogLine;
  if (callback == nullptr) {
    return;
  }
  // vsnprintf cuts longer output to 2047 characters and ends it with a NUL.
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  // The finished line goes through "%s" because it may hold percent signs, which the callback
  // would otherwise read as format directives.
  callback("%s", line);
}

// Brings the shared state back to that of a connection not yet started. It must not run while
// another thread still uses the connection's records, since they are cleared without a lock.
void core_reset_connection_state() {
  // Freed before the memset wipes the only pointer kept here; a null address is fine for free.
  std::free(core_instance.connection.hostAddress);
  std::memset(&core_instance.connection, 0, sizeof(core_instance.connection));
  core_instance.connectionStopping.store(false);
  core_instance.startInterrupted.store(false);
  // Lets the next connection report its end again, since core_async_connection_terminated lets one
  // report through per reset.
  core_instance.terminationReported.store(false);
  core_instance.stageReached.store(0);
  core_instance.terminationCode.store(0);
}

const char* core_stage_name(int stage) {
  if (stage < 0 || stage >= CORE_STAGE_MAX) {
    return "unknown";
  }
  return stage_names[stage];
}

const char* core_launch_query_suffix() {
  return "&corever=1";
}

// Splits the text into four numbers, each followed by one separator of whatever kind. "7.1.431.-1"
// gives 7, 1, 431 and -1, and that negative build marks an alternative host. Missing parts read 0,
// so "7.1" gives 7, 1, 0, 0. Only a null pointer makes it fail.
int core_parse_host_version(const char* text, CORE_HOST_VERSION* version) {
  if (text == nullptr || version == nullptr) {
    core_log("Invalid appversion string: %s\n", "(null)");
    return -1;
  }
  int32_t* parts[4] = {&version->major, &version->minor, &version->patch, &version->build};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    p = read_number(p, parts[i]);
    // At the end of the text the pointer stays on the NUL, so the remaining rounds read 0 instead
    // of running past it.
    if (*p != '\0') {
      ++p;  // one separator character
    }
  }
  return 0;
}

// The first part that differs decides: 7.2.0 is at least 7.1.431 because 2 exceeds 1, and the
// patch is not looked at. The build number plays no part.
bool core_version_at_least(const CORE_HOST_VERSION* version, int major, int minor, int patch) {
  if (version->major != major) {
    return version->major > major;
  }
  if (version->minor != minor) {
    return version->minor > minor;
  }
  return version->patch >= patch;
}

// Looks up the video table's capability bit for the negotiated codec, so the answer means
// something only once negotiatedVideoFormat is set; with a format of 0 it is false.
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

// Needs both sides: the capability bit of the video table and the host's own flag from the
// handshake.
bool core_rfi_enabled() {
  return core_host_supports_rfi() && core_instance.connection.rtsp.hostSupportsRfi;
}

void core_async_connection_terminated(int code) {
  // Once a stop is under way, ends reported by the streams are dropped.
  if (core_instance.connectionStopping.load()) {
    return;
  }
  // Only the first report of a connection is delivered.
  bool expected = false;
  // Test and set are one atomic step. With a separate load and store, two streams failing at the
  // same moment could both get through.
  if (!core_instance.terminationReported.compare_exchange_strong(expected, true)) {
    return;
  }
  // Stored before the thread is created, because the thread reads it from there. Later reports
  // return above and cannot overwrite it.
  core_instance.terminationCode.store(code);
  CORE_THREAD thread;
  int rc = core_thread_create("AsyncTerm", async_termination_thread, nullptr, &thread);
  if (rc != 0) {
    core_log("Failed to create termination thread: %d\n", rc);
    return;
  }
  // Detached, as nobody joins it. The local record may go out of scope while the callback runs,
  // since the thread works from its own heap copy of the start data.
  core_thread_close(&thread);
}

// A null table pointer is redirected to the shared default table, while a given table is patched
// in place, so the caller's own record changes. Slots already set are kept.
void core_fill_default_callbacks(CORE_VIDEO_TABLE** video, CORE_AUDIO_TABLE** audio, CORE_LISTENER_TABLE** listener) {
  if (*video == nullptr) {
    *video = &default_video_table;
  } else {
    CORE_VIDEO_TABLE* t = *video;
    if (t->videoSetup == nullptr) t->videoSetup = default_video_setup;
    if (t->videoStart == nullptr) t->videoStart = default_nothing;
    if (t->videoStop == nullptr) t->videoStop = default_nothing;
    if (t->videoCleanup == nullptr) t->videoCleanup = default_nothing;
    if (t->submitDecodeUnit == nullptr) t->submitDecodeUnit = default_submit_decode_unit;
  }
  if (*audio == nullptr) {
    *audio = &default_audio_table;
  } else {
    CORE_AUDIO_TABLE* t = *audio;
    if (t->audioInit == nullptr) t->audioInit = default_audio_init;
    if (t->audioStart == nullptr) t->audioStart = default_nothing;
    if (t->audioStop == nullptr) t->audioStop = default_nothing;
    if (t->audioCleanup == nullptr) t->audioCleanup = default_nothing;
    if (t->audioPlayPacket == nullptr) t->audioPlayPacket = default_audio_play;
  }
  if (*listener == nullptr) {
    *listener = &default_listener_table;
  } else {
    CORE_LISTENER_TABLE* t = *listener;
    if (t->onStageBegin == nullptr) t->onStageBegin = default_stage;
    if (t->onStageDone == nullptr) t->onStageDone = default_stage;
    if (t->onStageError == nullptr) t->onStageError = default_stage_error;
    if (t->onConnected == nullptr) t->onConnected = default_nothing;
    if (t->onTerminated == nullptr) t->onTerminated = default_terminated;
    if (t->onLogLine == nullptr) t->onLogLine = default_log;
    if (t->onRumble == nullptr) t->onRumble = default_rumble;
    if (t->onQualityChange == nullptr) t->onQualityChange = default_quality;
    if (t->onHdrToggle == nullptr) t->onHdrToggle = default_hdr;
    // Shares the rumble default because both callbacks have the same signature.
    if (t->onTriggerRumble == nullptr) t->onTriggerRumble = default_rumble;
    if (t->onMotionRequest == nullptr) t->onMotionRequest = default_motion;
    if (t->onLedColour == nullptr) t->onLedColour = default_led;
    if (t->onTriggerEffect == nullptr) t->onTriggerEffect = default_trigger_effect;
  }
}
