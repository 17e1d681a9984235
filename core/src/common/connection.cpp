// The records of the one connection, its stage names, host versions, default callbacks and log.
#include "connection.h"
#include "platform.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
// Returning 0 counts as success in core_audio_start, so the stream also starts without a
// renderer's own init.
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
    // Stops growing once past the 32-bit range, so `value` cannot overflow, while the remaining
    // digits are still consumed. Eleven nines stop at 9999999999 and are then cut to 2147483647.
    if (value < 0x80000000ll) {
      value = value * 10 + (*p - '0');
    }
    ++p;
  }
  if (!any) {
    // A non-numeric part reads 0 and consumes nothing of the text.
    *out = 0;
    return text;
  }
  // The limit applies before the sign, so the lowest result is -2147483647.
  if (value > 0x7FFFFFFFll) {
    value = 0x7FFFFFFFll;
  }
  *out = static_cast<int32_t>(negative ? -value : value);
  return p;
}

// The listener whose log callback receives core_log's lines; the connection instance names its own.
std::atomic<const CORE_LISTENER_TABLE*> log_listener{nullptr};

}  // namespace

// Only the pointer is stored, so the table must stay alive for as long as it is set. Null turns
// the log off.
void core_log_to_listener(const CORE_LISTENER_TABLE* listener) {
  log_listener.store(listener);
}

void core_log(const char* format, ...) {
  // Loaded once, so the null check and the callback refer to the same listener even if another
  // thread sets a new one meanwhile.
  const CORE_LISTENER_TABLE* listener = log_listener.load();
  CORE_LOG_CALLBACK callback = listener != nullptr ? listener->onLogLine : nullptr;
  if (callback == nullptr) {
    return;
  }
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  // A longer line is cut to 2047 characters and the terminating zero.
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  // Passed as an argument to "%s", because a percent sign in the finished line would otherwise be
  // read as a format.
  callback("%s", line);
}

const char* core_stage_name(int stage) {
  if (stage < 0 || stage >= CORE_STAGE_MAX) {
    return "unknown";
  }
  // The stage number is the index, so the names must stay in stage order: 3 is the audio stream's
  // initialization and 10 its establishment.
  return stage_names[stage];
}

const char* core_launch_query_suffix() {
  return "&corever=1";
}

int core_parse_host_version(const char* text, CORE_HOST_VERSION* version) {
  if (text == nullptr || version == nullptr) {
    core_log("Invalid appversion string: %s\n", "(null)");
    return -1;
  }
  int32_t* parts[4] = {&version->major, &version->minor, &version->patch, &version->build};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    p = read_number(p, parts[i]);
    if (*p != '\0') {
      ++p;  // one separator character
    }
  }
  return 0;
}

// The first part that differs decides: 7.2.0 is at least 7.1.415 because 2 > 1, whatever the
// patch. The build number is not compared.
bool core_version_at_least(const CORE_HOST_VERSION* version, int major, int minor, int patch) {
  if (version->major != major) {
    return version->major > major;
  }
  if (version->minor != minor) {
    return version->minor > minor;
  }
  return version->patch >= patch;
}

// Changes the caller's tables in place and replaces only null entries. Each table may itself be
// null and is then skipped.
void core_fill_default_callbacks(CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, CORE_LISTENER_TABLE* listener) {
  if (video != nullptr) {
    if (video->videoSetup == nullptr) video->videoSetup = default_video_setup;
    if (video->videoStart == nullptr) video->videoStart = default_nothing;
    if (video->videoStop == nullptr) video->videoStop = default_nothing;
    if (video->videoCleanup == nullptr) video->videoCleanup = default_nothing;
    if (video->submitDecodeUnit == nullptr) video->submitDecodeUnit = default_submit_decode_unit;
  }

  if (audio != nullptr) {
    if (audio->audioInit == nullptr) audio->audioInit = default_audio_init;
    if (audio->audioStart == nullptr) audio->audioStart = default_nothing;
    if (audio->audioStop == nullptr) audio->audioStop = default_nothing;
    if (audio->audioCleanup == nullptr) audio->audioCleanup = default_nothing;
    if (audio->audioPlayPacket == nullptr) audio->audioPlayPacket = default_audio_play;
  }

  if (listener == nullptr) {
    return;
  }
  if (listener->onStageBegin == nullptr) listener->onStageBegin = default_stage;
  if (listener->onStageDone == nullptr) listener->onStageDone = default_stage;
  if (listener->onStageError == nullptr) listener->onStageError = default_stage_error;
  if (listener->onConnected == nullptr) listener->onConnected = default_nothing;
  if (listener->onTerminated == nullptr) listener->onTerminated = default_terminated;
  if (listener->onLogLine == nullptr) listener->onLogLine = default_log;
  if (listener->onRumble == nullptr) listener->onRumble = default_rumble;
  if (listener->onQualityChange == nullptr) listener->onQualityChange = default_quality;
  if (listener->onHdrToggle == nullptr) listener->onHdrToggle = default_hdr;
  if (listener->onTriggerRumble == nullptr) listener->onTriggerRumble = default_rumble;
  if (listener->onMotionRequest == nullptr) listener->onMotionRequest = default_motion;
  if (listener->onLedColour == nullptr) listener->onLedColour = default_led;
  if (listener->onTriggerEffect == nullptr) listener->onTriggerEffect = default_trigger_effect;
}
