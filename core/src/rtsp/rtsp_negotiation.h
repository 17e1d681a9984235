// The RTSP handshake of the connection's fourth stage and its request builders.
#pragma once

#include "rtsp.h"
#include "rtsp_handshake.h"

#include <string>

#define CORE_RTSP_MAX_URL 255
#define CORE_RTSP_MAX_HOST_TEXT 66

// State of the running handshake; only the connection's start-up thread touches it.
struct CORE_RTSP_HANDSHAKE {
  CORE_RTSP_CONNECTION connection;
  int nextSequence = 1;
  std::string sessionId;  // empty until the audio SETUP reply names it
  char url[CORE_RTSP_MAX_URL + 1] = "";
  char hostText[CORE_RTSP_MAX_HOST_TEXT + 1] = "";
  const char* controlTarget = "streamid=control/1/0";
  int clientVersion = 14;
};

// The RTSP handshake: 0 when PLAY succeeded, -1 to -4, an RTSP status other than 200, or the
// error value of a failed transaction.
int core_rtsp_handshake(CORE_RTSP_HANDSHAKE* handshake, const SERVER_INFORMATION* server);

// Request builders of the handshake.
bool core_rtsp_init_request(CORE_RTSP_HANDSHAKE* handshake, CORE_RTSP_MESSAGE* message, const char* method,
                            const char* target);
bool core_rtsp_setup_stream(CORE_RTSP_HANDSHAKE* handshake, CORE_RTSP_MESSAGE* reply, const char* target, int* error);
bool core_rtsp_send_announce(CORE_RTSP_HANDSHAKE* handshake, CORE_RTSP_MESSAGE* reply, int* error);
bool core_rtsp_play(CORE_RTSP_HANDSHAKE* handshake, CORE_RTSP_MESSAGE* reply, const char* target, int* error);

// Request URL and its host text chosen by the last RTSP handshake.
const char* core_rtsp_request_url(const CORE_RTSP_HANDSHAKE* handshake);
const char* core_rtsp_host_text(const CORE_RTSP_HANDSHAKE* handshake);
