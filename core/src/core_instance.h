// Process-wide state of the one connection the core serves.
#pragma once

#include "connection.h"

#include <netinet/in.h>

#include <atomic>

struct CORE_CONNECTION_STATE {
    CORE_LISTENER_TABLE listener;
    CORE_VIDEO_TABLE video;
    CORE_AUDIO_TABLE audio;
    CORE_TERMINATED_CALLBACK callerOnTerminated;

    char* hostAddress;
    CORE_HOST_VERSION version;
    CORE_STREAM_SETTINGS settings;

    uint16_t rtspPort;
    sockaddr_storage remoteAddress;
    socklen_t remoteAddressLength;
    sockaddr_storage localAddress;
    socklen_t localAddressLength;

    CORE_RTSP_RESULTS rtsp;
};

extern CORE_CONNECTION_STATE core_connection;

// Flags and counters read by several threads.
extern std::atomic<bool> core_connection_stopping;
extern std::atomic<bool> core_termination_reported;
extern std::atomic<int> core_stage_reached;
extern std::atomic<int> core_termination_code;
