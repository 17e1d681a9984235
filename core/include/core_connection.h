// Starting and stopping the one connection of the streaming core, and the RTSP handshake that
// its fourth stage runs.
#pragma once

#include "core.h"

// Checks and corrects the settings, then runs the eleven connection stages on the caller's
// thread. 0 when the stream is up, -1 for a refused start, else the failing stage's code.
// The three table pointers may be null.
int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags);

// Undoes the stages from the last one reached down to none; never fails.
void core_stop_connection();

// The RTSP handshake: 0 when PLAY succeeded, -1 to -4, an RTSP status other than 200, or the
// error value of a failed transaction.
int core_rtsp_handshake(const SERVER_INFORMATION* server);

// Request builders of the handshake.
bool core_rtsp_init_request(CORE_RTSP_MESSAGE* message, const char* method, const char* target);
bool core_rtsp_setup_stream(CORE_RTSP_MESSAGE* reply, const char* target, int* error);
bool core_rtsp_send_announce(CORE_RTSP_MESSAGE* reply, int* error);
bool core_rtsp_play(CORE_RTSP_MESSAGE* reply, const char* target, int* error);
