// Reading the host's DESCRIBE reply and the ports of its SETUP replies.
#pragma once

#include "connection.h"
#include "rtsp.h"

#include <sys/socket.h>

#include <cstdint>

// Bits of the host's codec support (the server information's codec mode support).
#define CORE_HOST_CODEC_H264_HIGH8_444 0x40000
#define CORE_HOST_CODEC_HEVC_MAIN10 0x200
#define CORE_HOST_CODEC_HEVC_REXT8_444 0x80000
#define CORE_HOST_CODEC_HEVC_REXT10_444 0x100000
#define CORE_HOST_CODEC_AV1_MAIN10 0x20000
#define CORE_HOST_CODEC_AV1_HIGH8_444 0x200000
#define CORE_HOST_CODEC_AV1_HIGH10_444 0x400000

// Starts the audio stream's pings (0, or the stream's error).
struct CORE_AUDIO_PING_START {
  virtual int startAudioPing() = 0;

 protected:
  ~CORE_AUDIO_PING_START() = default;
};

// What the RTSP handshake reads of the rest of the connection and where it writes its results,
// bound once by the connection's owner. The session description corrects some of the settings.
struct CORE_RTSP_CONNECTION {
  CORE_RTSP_TRANSPORT* transport = nullptr;
  const CORE_HOST_VERSION* version = nullptr;
  const CORE_STREAM_SETTINGS* settings = nullptr;
  const CORE_VIDEO_TABLE* video = nullptr;
  const CORE_AUDIO_TABLE* audio = nullptr;
  const sockaddr_storage* remoteAddress = nullptr;
  const uint16_t* rtspPort = nullptr;
  CORE_RTSP_RESULTS* results = nullptr;
  // Starts the audio stream's pings once the host has named the audio port.
  CORE_AUDIO_PING_START* audioPings = nullptr;
};

int core_rtsp_read_describe(CORE_RTSP_CONNECTION* connection, const char* payload, int32_t serverCodecModeSupport);
bool core_rtsp_parse_server_port(const CORE_RTSP_OPTION* options, uint16_t* port);
