// Process-wide state of the one connection the core serves, shared by the core's units.
#pragma once

#include "core.h"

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

// Hands one formatted diagnostic line to the listener's log callback, when one is installed.
void core_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the core's defaults into a listener table of the connection (used before a start has
// installed the caller's tables).
void core_reset_connection_state();

// Alternative host kind (Sunshine-derived hosts): a negative build number.
inline bool core_is_alternative_host(const CORE_HOST_VERSION* version) {
    return version->build < 0;
}

// The core's number for a system error number.
int core_socket_error_from_errno(int error);

// Sizes tried for a receive buffer that the system refuses.
int core_next_receive_buffer_size(int size);

// Tests whether an IPv6 address was synthesised by the NAT64 prefix that an answer for
// "ipv4only.arpa." reveals.
bool core_nat64_matches(const uint8_t tested[16], const uint8_t answer[16]);

// Reliable UDP service helpers shared by the control stream and the RTSP transport.
struct _ENetHost;
struct _ENetEvent;
struct _ENetPeer;
int core_enet_service_with_timeout(_ENetHost* host, _ENetEvent* event, uint32_t timeoutMs);
int core_enet_graceful_disconnect(_ENetHost* host, _ENetPeer* peer, uint32_t lingerMs);
// Fills an ENet address from a socket address; false for families ENet cannot carry.
struct _ENetAddress;
bool core_enet_address(const sockaddr_storage* address, uint16_t port, _ENetAddress* out);

// RTSP transport tunables and counters that the tests observe.
extern int core_rtsp_connect_retry_delay_ms;
extern std::atomic<int> core_rtsp_connect_attempts;
extern std::atomic<uint32_t> core_rtsp_encrypted_counter;
extern CORE_CIPHER_CONTEXT* core_rtsp_send_cipher;
extern CORE_CIPHER_CONTEXT* core_rtsp_receive_cipher;
extern int core_rtsp_reply_timeout_ms;

// Request URL and its host text chosen by the last RTSP handshake.
const char* core_rtsp_request_url();
const char* core_rtsp_host_text();
