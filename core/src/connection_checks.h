// Checks and corrections of a connection start, kept apart from the stage driver.
#pragma once

#include "core.h"

// The checks and corrections that precede the first stage: refuses contradictory video
// capabilities, a missing codec set, a bad audio configuration word or packet size (-1, the
// reason logged through the given listener), installs the tables and settings in the connection
// state, takes the RTSP port from the session URL, rounds an odd height, warns about sizes and
// keeps reference-frame invalidation off for 4K on GameStream hosts. 0 when the start may go on.
int core_prepare_connection(const SERVER_INFORMATION* server, const CORE_STREAM_SETTINGS* settings,
                            CORE_LISTENER_TABLE* listener, CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio);

// The RTSP port of a session URL: the number after its last ':' when it is 1 to 65535, else the
// default port; logs which.
uint16_t core_rtsp_port_from_url(const char* url);

// For a stream asked to decide by itself: local for a private host address, else remote with the
// packet size of the address family.
void core_decide_remote_mode();
