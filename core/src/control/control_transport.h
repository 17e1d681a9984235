// The control stream's transport: a reliable-UDP peer of the host (hosts of version 5 and later) or,
// for the oldest hosts, a TCP connection to the host's control port. The framing and encryption of
// each message on its way out, the wait for a TCP answer, and one turn of the receive thread on the
// peer. The only part of the stream that speaks to the reliable-UDP library.
#pragma once

#include "control_stream_state.h"
#include "platform.h"

#include <cstdint>

// Packet flags of the reliable-UDP library, by value, for the parts that do not include it.
#define CORE_CONTROL_PACKET_RELIABLE 0x1u
#define CORE_CONTROL_PACKET_UNSEQUENCED 0x2u

inline bool core_control_uses_enet(const CORE_CONTROL_STREAM& control) {
  return control.connection.version->major >= 5;
}

// The last socket error, or -1 when none was recorded.
int core_control_socket_error();

// Connects to the host: 0, or the error (a socket error, CORE_ETIMEDOUT, or -1). The connection's
// stop flag ends the wait early. Nothing is left open on a failure.
int core_control_transport_open(CORE_CONTROL_STREAM& control);
// Leaves the peer gracefully (the host hears of it), then closes what is open.
void core_control_transport_leave(CORE_CONTROL_STREAM& control);
// Closes what is open at once.
void core_control_transport_close(CORE_CONTROL_STREAM& control);
// Shuts the TCP connection down so that a blocked read ends; nothing on the reliable-UDP peer.
void core_control_transport_shut_down(CORE_CONTROL_STREAM& control);

// Frames (and encrypts) one message and hands it to the peer; unless `moreToCome`, sends what is
// queued and, for a reliable packet, waits a little for it to leave. False on any failure.
bool core_control_send_enet(CORE_CONTROL_STREAM& control, uint16_t type, int length, const uint8_t* payload,
                            uint8_t channel, uint32_t flags, bool moreToCome);
// Sends one reliable message and, on the TCP transport, reads and discards the host's answer, for
// at most 10 s. `sender` is the stream thread that sends (null: the caller of the start), whose
// interrupt ends the wait for the answer, as the connection's stop flag does.
bool core_control_transact(CORE_CONTROL_STREAM& control, CORE_THREAD* sender, uint16_t type, int length,
                           const uint8_t* payload, uint8_t channel);
// Sends what the peer has queued.
void core_control_transport_flush(CORE_CONTROL_STREAM& control);
// Cuts the peer at once, after the host ended the stream.
void core_control_transport_cut(CORE_CONTROL_STREAM& control);
// The peer's round-trip estimate; false without a connected peer.
bool core_control_transport_rtt(const CORE_CONTROL_STREAM& control, uint32_t* rtt, uint32_t* variance);

// What one turn of the receive thread came to.
enum class CORE_CONTROL_TURN {
  again,  // nothing that ends the stream: the thread goes on
  ended,  // the stream is over: its end was reported, or the host ended it
};
// Receives one packet of the host, or waits briefly for one, and hands it to `handle` (true from
// it: the host ended the stream). A failed peer, its disconnect, or a host that announced its
// disconnect and went quiet ends the stream, reported through the connection's end.
CORE_CONTROL_TURN core_control_transport_turn(CORE_CONTROL_STREAM& control,
                                              bool (*handle)(CORE_CONTROL_STREAM&, const uint8_t*, int));
