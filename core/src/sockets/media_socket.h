// What the audio and video streams share about their UDP sockets: datagrams are taken only from
// the host, pings keep the host's path to the socket open, and a receive thread that cannot go on
// ends the connection.
#pragma once

#include "connection.h"
#include "platform.h"
#include "sockets.h"

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <vector>

// Whether a datagram's source is the host the connection talks to: the address of `host` and the
// stream's port `port` there.
bool core_datagram_from_host(const sockaddr_storage* source, const sockaddr_storage* host, uint16_t port);

// One receive of at most `size` bytes into `buffer`: > 0 the length of a datagram from port
// `hostPort` of `host`, 0 when none arrived within about `timeoutMs` (datagrams of anybody else,
// another port of the host's address too, are dropped on the way), < 0 on a socket error (the
// core's number is left in the last socket error).
// `usePoll` waits with a poll of `timeoutMs` (for sockets whose receive timeout could not be set).
int core_receive_host_datagram(CORE_SOCKET socket, uint8_t* buffer, int size, bool usePoll, int timeoutMs,
                               const sockaddr_storage* host, uint16_t hostPort);

// Datagrams taken from a socket in one system call and handed out one at a time: a video frame's
// datagrams arrive together, and a system call costs more than a datagram's own work.
struct CORE_DATAGRAM_BATCH {
  int slotSize = 0;
  std::vector<uint8_t> storage;
  std::vector<mmsghdr> messages;
  std::vector<iovec> vectors;
  std::vector<sockaddr_storage> sources;
  int count = 0;  // datagrams taken by the last system call
  int next = 0;   // the first of them not yet handed out
  // Runs before a system call that follows one which took datagrams. A sender's burst comes in
  // faster than the receiver wakes but slower than it works: without a pause, each datagram of a
  // frame wakes the thread once more, and the wake costs more than the datagram. Empty: no pause.
  std::function<void()> pauseAfterTraffic;
};

// Room for `slots` datagrams of at most `size` bytes each (longer ones are cut, as a single
// receive of `size` bytes cuts them); nothing held.
void core_datagram_batch_init(CORE_DATAGRAM_BATCH* batch, int slots, int size);

// core_receive_host_datagram through `batch`: the next datagram of the host that an earlier call
// already took from the socket, copied into `buffer` (at most `size` bytes); when none is left,
// one system call waits as the single receive waits for a first datagram and takes, without
// waiting, every one already there that the batch has room for (after the batch's pause when the
// call before it took datagrams).
int core_receive_host_datagram_batched(CORE_DATAGRAM_BATCH* batch, CORE_SOCKET socket, uint8_t* buffer, int size,
                                       bool usePoll, int timeoutMs, const sockaddr_storage* host, uint16_t hostPort);

// The host's address `host` with the given port.
void core_host_address_with_port(const sockaddr_storage* host, socklen_t hostLength, uint16_t port,
                                 sockaddr_storage* out, socklen_t* outLength);

// Sends one ping to `destination`: the 16-byte payload the host gave followed by the next value
// of `counter` (big-endian, the first ping carries 1), or the 4 bytes "PING" when the payload is
// all zero. Send errors are ignored.
void core_send_media_ping(CORE_SOCKET socket, const sockaddr_storage* destination, socklen_t destinationLength,
                          uint8_t ping[CORE_PING_LENGTH], uint32_t* counter);

// The body of a stream's ping thread: pings `port` of the host at `host` every `*intervalMs` (read
// afresh each round) until `thread` is interrupted.
void core_run_media_pings(CORE_THREAD* thread, CORE_SOCKET socket, const sockaddr_storage* host, socklen_t hostLength,
                          uint16_t port, uint8_t ping[CORE_PING_LENGTH], uint32_t* counter, const int* intervalMs);

// Turns the sequence number, timestamp and SSRC of the 12-byte RTP header at `packet` from network
// order to little-endian, in place, once; the queues read them with core_rtp_sequence and the rest.
void core_rtp_header_to_little_endian(uint8_t* packet);
