// The video stream: the UDP socket of the host's RTP video, decryption, the "VideoRecv",
// "VideoDec" and "VideoPing" threads and the decoder callbacks.
#pragma once

#include "buffer_pool.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"
#include "video_queue.h"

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

struct CORE_VIDEO_STREAM {
  CORE_RTP_VIDEO_QUEUE queue;
  // The receive buffers of the stream's datagrams, lent to the queue and the depacketizer.
  CORE_BUFFER_POOL packetPool;
  CORE_CIPHER_CONTEXT* videoCipher;
  // AES of the key alone (ECB), for the key stream that reads a datagram's headers unopened.
  CORE_CIPHER_CONTEXT* headerCipher;
  std::atomic<uint8_t> anyVideoPacket;
  const base::Clock* clock;  // times the wait for the first key frame; the queue reads it too
  uint64_t firstVideoPacketMs;
  CORE_THREAD pingThread;
  CORE_THREAD receiveThread;
  CORE_THREAD decodeThread;
  bool decodeThreadStarted;
  CORE_SOCKET udpSocket;
  CORE_SOCKET tcpSocket;
  uint32_t pingCounter;
};

void core_video_init();
// As core_video_init, with the clock (production: core_clock()) of the stream and its queue.
void core_video_init_with_clock(const base::Clock& clock);
void core_video_destroy();
int core_video_start(void* videoContext, int videoFlags);
void core_video_stop();

void core_video_receive_thread(void* context);
void core_video_decode_thread(void* context);
void core_video_ping_thread(void* context);

// Hands one received plain datagram (network byte order) to the RTP video queue. The same
// return as core_rtp_video_queue_add_packet. The datagram arrived now, by the queue's clock.
int core_video_queue_datagram(uint8_t* buffer, int length);
