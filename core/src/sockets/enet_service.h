// Reliable-UDP service helpers shared by the control stream and the RTSP transport.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

struct _ENetHost;
struct _ENetEvent;
struct _ENetPeer;
struct _ENetAddress;

// One service of the host for up to `timeoutMs`, as enet_host_service. A datagram longer than the
// library reads (anybody can send one to its port) makes the library fail the whole service
// although no system call failed; it is dropped with a log line and reported as no event (0).
int core_enet_host_service(_ENetHost* host, _ENetEvent* event, uint32_t timeoutMs);
// Services the host for up to `timeoutMs` in short slices; -1 (socket error CORE_EINTERRUPTED)
// once `stopping` is set.
int core_enet_service_with_timeout(_ENetHost* host, _ENetEvent* event, uint32_t timeoutMs,
                                   const std::atomic<bool>* stopping);
int core_enet_graceful_disconnect(_ENetHost* host, _ENetPeer* peer, uint32_t lingerMs);
// Fills an ENet address from a socket address; false for families ENet cannot carry.
bool core_enet_address(const sockaddr_storage* address, uint16_t port, _ENetAddress* out);
