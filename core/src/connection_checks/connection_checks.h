// Checks and corrections of a connection start, kept apart from the stage driver.
#pragma once

#include "connection.h"
#include "core.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

// Where a start's checks put what they accept: the parts of the connection's state they fill in,
// bound by their owner.
struct CORE_START_RECORDS {
  CORE_HOST_VERSION* version;
  CORE_STREAM_SETTINGS* settings;
  CORE_VIDEO_TABLE* video;
  CORE_AUDIO_TABLE* audio;
  CORE_LISTENER_TABLE* listener;
  std::string* hostAddress;
  uint16_t* rtspPort;
  sockaddr_storage* localAddress;
  socklen_t* localAddressLength;
  CORE_RTSP_RESULTS* rtsp;
};

// The checks and corrections that precede the first stage: refuses contradictory video
// capabilities, a missing codec set, a bad audio configuration word or packet size (-1, the
// reason logged through the given listener), installs the caller's tables as given (empty slots
// filled with defaults) and the settings in `into`, takes the RTSP port from the session URL,
// rounds an odd height, warns about sizes and keeps reference-frame invalidation off for 4K on
// GameStream hosts. 0 when the start may go on.
int core_prepare_connection(const CORE_START_RECORDS& into, const SERVER_INFORMATION* server,
                            const CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                            CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio);

// The RTSP port of a session URL: the number after its last ':' when it is 1 to 65535, else the
// default port; logs which.
uint16_t core_rtsp_port_from_url(const char* url);

// For a stream asked to decide by itself: local for a private host address, else remote with the
// packet size of the address family.
void core_decide_remote_mode(CORE_STREAM_SETTINGS* settings, const sockaddr_storage* remoteAddress);
