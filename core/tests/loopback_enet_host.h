// A stand-in host's ENet end on a free port of 127.0.0.1, for the tests of the core's reliable-UDP
// streams (control stream, RTSP over ENet).
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// Room for one peer on `channels` channels; null when ENet refuses. `port` is the port it got (0
// without a host).
inline ENetHost* loopback_enet_host(size_t channels, uint16_t& port) {
  ENetAddress address;
  address.host = htonl(INADDR_LOOPBACK);
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 1, channels, 0, 0);
  port = 0;
  if (host == nullptr) return nullptr;
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  getsockname(host->socket, reinterpret_cast<sockaddr*>(&bound), &length);
  port = ntohs(bound.sin_port);
  return host;
}
