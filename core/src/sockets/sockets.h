// Sockets, name resolution and network addresses of the streaming core.
#pragma once

#include "core.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

typedef int CORE_SOCKET;
#define CORE_INVALID_SOCKET (-1)

#define CORE_POLL_READ 0x300
#define CORE_POLL_WRITE 0x10
#define CORE_POLL_READABLE 0x100
#define CORE_POLL_WRITABLE 0x10
#define CORE_POLL_ERROR 0x1

struct CORE_POLLFD {
  CORE_SOCKET fd;
  int16_t events;
  int16_t revents;
};

// Probe-port flag of core_resolve_host: probe even a single address.
#define CORE_TCP_PORT_FLAG_ALWAYS_TEST 0x10000

int core_last_socket_error();
void core_set_last_socket_error(int error);

int pollSockets(CORE_POLLFD* entries, int count, int timeoutMs);
int recvUdpSocket(CORE_SOCKET socket, char* buffer, int size, bool usePoll);
CORE_SOCKET core_bind_udp_socket(int family, const sockaddr_storage* localAddress, socklen_t addressLength,
                                 int receiveBufferSize);
// A set `stopping` ends the wait for the connection within a tenth of a second (error 10004).
CORE_SOCKET core_connect_tcp_socket(const sockaddr_storage* address, socklen_t addressLength, unsigned short port,
                                    int timeoutSeconds, const std::atomic<bool>* stopping = nullptr);
int core_get_local_address(const sockaddr_storage* remote, socklen_t remoteLength, unsigned short port,
                           sockaddr_storage* local, socklen_t* localLength);
int core_tcp_send_all(CORE_SOCKET socket, const char* data, int length);
int core_enable_no_delay(CORE_SOCKET socket);
int core_socket_set_recv_timeout(CORE_SOCKET socket, int milliseconds);
void core_socket_shutdown(CORE_SOCKET socket);
void core_socket_close(CORE_SOCKET socket);
// `stopping` cuts short the probe connections, as in core_connect_tcp_socket.
int core_resolve_host(const char* host, int family, int probePort, sockaddr_storage* address, socklen_t* length,
                      const std::atomic<bool>* stopping = nullptr);
bool core_is_private_ipv4(uint32_t addressNetworkOrder, bool includeSharedRange);
bool core_is_private_address(const sockaddr_storage* address);
bool core_is_nat64_address(const sockaddr_storage* address);
int core_addr_to_url_text(const sockaddr_storage* address, char* text, size_t size);
int core_format_text(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void core_enter_low_latency_mode();
void core_exit_low_latency_mode();
int core_winsock_startup();
void core_winsock_cleanup();
int core_platform_init();
void core_platform_cleanup();

// The core's number for a system error number.
int core_socket_error_from_errno(int error);

// Sizes tried for a receive buffer that the system refuses.
int core_next_receive_buffer_size(int size);

// Tests whether an IPv6 address was synthesised by the NAT64 prefix that an answer for
// "ipv4only.arpa." reveals.
bool core_nat64_matches(const uint8_t tested[16], const uint8_t answer[16]);
