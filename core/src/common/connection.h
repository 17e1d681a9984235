// The connection's records shared by the core's units: the host's version, the results of
// the RTSP handshake, the default callbacks and the log.
#pragma once

#include "core.h"

#include <cstdint>

struct CORE_HOST_VERSION {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t build;
};

#define CORE_ENCRYPTION_CONTROL 0x1
#define CORE_ENCRYPTION_VIDEO 0x2
#define CORE_ENCRYPTION_AUDIO 0x4

// A media stream's ping: the 16-character payload the host offered in its RTSP reply, then a
// counter (u32, big-endian). All zero: the host offered none.
#define CORE_PING_PAYLOAD_LENGTH 16
#define CORE_PING_OFFSET_COUNTER 16
#define CORE_PING_LENGTH 20

struct CORE_RTSP_RESULTS {
  int32_t negotiatedVideoFormat;
  uint16_t audioPort;
  uint16_t videoPort;
  uint16_t controlPort;
  uint8_t audioPing[CORE_PING_LENGTH];
  uint8_t videoPing[CORE_PING_LENGTH];
  uint32_t controlConnectData;
  uint32_t hostFeatureFlags;
  uint32_t encryptionSupported;
  uint32_t encryptionRequested;
  uint32_t encryptionEnabled;
  bool hostSupportsRfi;
  OpusMultistreamConfig opusConfig;
  OpusMultistreamConfig opusConfigHighQuality;
  bool highQualityAvailable;
  bool highQualityAudio;
  int32_t audioPacketDurationMs;
  bool audioEncrypted;
  // The video packets' payload the session description announced: the settings' packet size, less
  // the room encryption takes. The connection's owner hands it to the video stream after the handshake.
  int32_t videoPacketBytes;
};

int core_parse_host_version(const char* text, CORE_HOST_VERSION* version);
bool core_version_at_least(const CORE_HOST_VERSION* version, int major, int minor, int patch);
// Puts the core's do-nothing callbacks into every empty slot of each table given (null ones are
// passed over).
void core_fill_default_callbacks(CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, CORE_LISTENER_TABLE* listener);

// Hands one formatted diagnostic line to the listener's log callback, when one is installed.
void core_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names the listener whose log callback receives core_log's lines (null: none).
void core_log_to_listener(const CORE_LISTENER_TABLE* listener);

// Alternative host kind (Sunshine-derived hosts): a negative build number.
inline bool core_is_alternative_host(const CORE_HOST_VERSION* version) {
  return version->build < 0;
}
