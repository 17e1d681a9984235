// The video stream: the UDP socket of the host's RTP video, decryption, the "VideoRecv",
// "VideoDec" and "VideoPing" threads and the decoder callbacks.
#pragma once

#include "buffer_pool.h"
#include "connection_end.h"
#include "platform.h"
#include "sockets.h"
#include "video_connection.h"
#include "video_datagram.h"
#include "video_depacketizer.h"
#include "video_queue.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#define CORE_VIDEO_TCP_PORT 47996

// Times of the video stream. They are process-wide so that tests can shorten them; a
// connection uses the defaults.
struct CORE_VIDEO_TIMING {
  int receiveTimeoutMs;  // one receive wait
  int noTrafficLimitMs;  // no datagram at all: -100
  int noFrameLimitMs;    // datagrams but no key frame handed over: -101
  int pingIntervalMs;
};
// Inline, so that the instance that holds the timing does not pull the whole video stream into
// a program that links only part of the core.
inline CORE_VIDEO_TIMING core_video_default_timing() {
  return CORE_VIDEO_TIMING{100, 10000, 10000, 500};
}

// What the stream reads of the rest of the connection and the parts of it that the stream drives,
// bound once by its owner: the connection's facts, its listener, the host's and the local
// address, the stop flag, the 20 ping bytes (the ping thread stamps its counter into them), the
// timing, the depacketizer and the flag it sets on a whole key frame.
struct CORE_VIDEO_STREAM_LINKS {
  CORE_VIDEO_CONNECTION connection;
  CORE_CONNECTION_END* end = nullptr;
  const sockaddr_storage* remoteAddress = nullptr;
  const socklen_t* remoteAddressLength = nullptr;
  const sockaddr_storage* localAddress = nullptr;
  const socklen_t* localAddressLength = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  const uint8_t* ping = nullptr;
  const CORE_VIDEO_TIMING* timing = nullptr;
  CORE_DEPACKETIZER* depacketizer = nullptr;
  std::atomic<bool>* keyFrameReceived = nullptr;
};

struct CORE_VIDEO_STREAM {
  CORE_VIDEO_STREAM_LINKS links;
  CORE_RTP_VIDEO_QUEUE queue;
  // The receive buffers of the stream's datagrams, lent to the queue and the depacketizer.
  CORE_BUFFER_POOL packetPool;
  CORE_VIDEO_CIPHERS ciphers;
  std::atomic<uint8_t> anyVideoPacket;
  const base::Clock* clock;  // times the wait for the first key frame; the queue reads it too
  uint64_t firstVideoPacketMs;
  CORE_THREAD pingThread;
  CORE_THREAD receiveThread;
  CORE_THREAD decodeThread;
  bool decodeThreadStarted;
  CORE_SOCKET udpSocket;
  CORE_SOCKET tcpSocket;
  // The host's ping payload, copied when the pings start, with the counter stamped into it.
  uint8_t ping[CORE_PING_LENGTH];
  uint32_t pingCounter;
};

void core_video_init(CORE_VIDEO_STREAM* stream);
// As core_video_init, with the clock (production: core_clock()) of the stream and its queue.
void core_video_init_with_clock(CORE_VIDEO_STREAM* stream, const base::Clock& clock);
void core_video_destroy(CORE_VIDEO_STREAM* stream);
int core_video_start(CORE_VIDEO_STREAM* stream, void* videoContext, int videoFlags);
void core_video_stop(CORE_VIDEO_STREAM* stream);

// The stream's threads; `context` is the CORE_VIDEO_STREAM.
void core_video_receive_thread(void* context);
void core_video_decode_thread(void* context);
void core_video_ping_thread(void* context);
