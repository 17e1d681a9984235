// The video stream: socket, decryption, receive, decode and ping threads, decoder callbacks.
#include "video_stream.h"
#include "connection.h"
#include "core_clock.h"
#include "media_socket.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"
#include "video_datagram.h"
#include "video_depacketizer.h"
#include "video_packet.h"
#include "video_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace {

// A frame's datagrams come in a burst; one system call takes up to this many of them.
constexpr int kReceiveBatch = 32;
// While a burst comes in, the next receive waits this long first, so that it takes the rest of
// the burst at once: a datagram comes out at most this much later (twice that with the system's
// default timer slack), about what a network card's interrupt moderation adds, and a 1080p frame
// costs three or four wakes instead of twenty. The first datagram after a quiet spell never waits.
constexpr int kBurstPauseUs = 50;

// Tests one bit of the encryption flags held in the RTSP state. The receive thread asks once,
// before its loop, so its buffer sizes and its path through the loop stay fixed for its whole run.
bool video_encrypted(const CORE_VIDEO_STREAM& vs) {
  return (vs.links.connection.rtsp->encryptionEnabled & CORE_ENCRYPTION_VIDEO) != 0;
}

void close_udp_socket(CORE_VIDEO_STREAM& vs) {
  core_socket_close(vs.udpSocket);
  vs.udpSocket = CORE_INVALID_SOCKET;
}

// Besides closing, this puts back CORE_INVALID_SOCKET, which core_video_stop tests before it shuts
// the socket down. After a successful start the socket is already closed, and that value is what
// tells stop so.
void close_tcp_socket(CORE_VIDEO_STREAM& vs) {
  core_socket_close(vs.tcpSocket);
  vs.tcpSocket = CORE_INVALID_SOCKET;
}

// Interrupts the threads before joining any of them, so that they wind down side by side and not
// one after another. The receive thread must have been created. With `decode` set, call
// core_depacketizer_wake first, because the decode thread may be waiting inside the depacketizer
// for a unit.
void join_started(CORE_VIDEO_STREAM& vs, bool ping, bool decode) {
  if (ping) {
    core_thread_interrupt(&vs.pingThread);
  }
  core_thread_interrupt(&vs.receiveThread);
  if (decode) {
    core_thread_interrupt(&vs.decodeThread);
  }
  if (ping) {
    core_thread_join(&vs.pingThread);
  }
  core_thread_join(&vs.receiveThread);
  if (decode) {
    core_thread_join(&vs.decodeThread);
  }
}

}  // namespace

void core_video_init(CORE_VIDEO_STREAM* stream) {
  core_video_init_with_clock(stream, core_clock());
}

// `stream->links` must be filled in beforehand, since the settings, the depacketizer and the key
// frame flag are all reached through it. Only the clock's address is kept, so the clock has to
// outlive the stream.
void core_video_init_with_clock(CORE_VIDEO_STREAM* stream, const base::Clock& clock) {
  CORE_VIDEO_STREAM& vs = *stream;
  const CORE_STREAM_SETTINGS& settings = *vs.links.connection.settings;
  vs.packetPool.reset(core_video_packet_buffer_bytes(settings), core_video_pool_buffers(settings));
  core_depacketizer_init(vs.links.depacketizer);
  vs.clock = &clock;
  core_rtp_video_queue_init(&vs.queue, clock);
  vs.ciphers.datagram = core_cipher_create();
  vs.ciphers.header = core_cipher_create();
  vs.anyVideoPacket.store(0);
  vs.firstVideoPacketMs = 0;
  vs.links.keyFrameReceived->store(false);
  vs.udpSocket = CORE_INVALID_SOCKET;
  vs.tcpSocket = CORE_INVALID_SOCKET;
  vs.decodeThreadStarted = false;
  vs.pingCounter = 0;
}

// The stream's threads must have ended by now. The pool goes last because clear() allows no buffer
// to be lent out, and the depacketizer and the queue work on packets that live in its buffers.
void core_video_destroy(CORE_VIDEO_STREAM* stream) {
  CORE_VIDEO_STREAM& vs = *stream;
  core_cipher_destroy(vs.ciphers.datagram);
  vs.ciphers.datagram = nullptr;
  core_cipher_destroy(vs.ciphers.header);
  vs.ciphers.header = nullptr;
  core_depacketizer_cleanup(vs.links.depacketizer);
  core_rtp_video_queue_cleanup(&vs.queue);
  vs.packetPool.clear();
}

// Brings the stream up in the order decoder, socket, receive thread, decode thread, TCP
// connection, ping thread. A step that fails undoes the ones before it and returns a non-zero
// code, so core_video_stop belongs only to a start that returned 0.
int core_video_start(CORE_VIDEO_STREAM* stream, void* videoContext, int videoFlags) {
  CORE_VIDEO_STREAM& vs = *stream;
  const CORE_VIDEO_STREAM_LINKS& links = vs.links;
  const CORE_VIDEO_TABLE& video = *links.connection.decoder;
  const CORE_STREAM_SETTINGS& settings = *links.connection.settings;
  vs.tcpSocket = CORE_INVALID_SOCKET;
  vs.decodeThreadStarted = false;

  int rc = video.videoSetup(links.connection.rtsp->negotiatedVideoFormat, settings.videoWidth, settings.videoHeight,
                            settings.frameRate, videoContext, videoFlags);
  if (rc != 0) {
    return rc;
  }

  // Bound before any thread is created, as the receive and ping threads share this socket. The
  // last argument scales with the packet size: 1024 bytes give 1024 * 2048 + 32768 = 2129920.
  vs.udpSocket = core_bind_udp_socket(links.remoteAddress->ss_family, links.localAddress, *links.localAddressLength,
                                      settings.maxPacketBytes * 2048 + 32768);
  if (vs.udpSocket == CORE_INVALID_SOCKET) {
    // Read before the clean-up, whose own calls could overwrite the last error. An error of 0
    // becomes -1, so that the failure is not returned as success.
    int error = core_last_socket_error();
    video.videoCleanup();
    return error != 0 ? error : -1;
  }

  video.videoStart();

  rc = core_thread_create("VideoRecv", core_video_receive_thread, &vs, &vs.receiveThread);
  if (rc != 0) {
    video.videoStop();
    close_udp_socket(vs);
    video.videoCleanup();
    return rc;
  }

  // Either capability bit alone is enough to do without the decode thread.
  if ((video.videoCapabilityMask & (CAPABILITY_DIRECT_SUBMIT | CAPABILITY_PULL_RENDERER)) == 0) {
    rc = core_thread_create("VideoDec", core_video_decode_thread, &vs, &vs.decodeThread);
    if (rc != 0) {
      video.videoStop();
      join_started(vs, false, false);
      close_udp_socket(vs);
      video.videoCleanup();
      return rc;
    }
    // Set only once the thread exists, because core_video_stop joins the decode thread on the
    // strength of this flag.
    vs.decodeThreadStarted = true;
  }

  if (links.connection.version->major == 3) {
    vs.tcpSocket = core_connect_tcp_socket(links.remoteAddress, *links.remoteAddressLength, CORE_VIDEO_TCP_PORT, 10,
                                           links.stopping);
    if (vs.tcpSocket == CORE_INVALID_SOCKET) {
      int error = core_last_socket_error();
      video.videoStop();
      // Without this the join below could wait forever on a decode thread that is blocked waiting
      // for a unit.
      core_depacketizer_wake(links.depacketizer);
      join_started(vs, false, vs.decodeThreadStarted);
      vs.decodeThreadStarted = false;
      close_udp_socket(vs);
      video.videoCleanup();
      return error != 0 ? error : -1;
    }
  }

  // Copied before the ping thread starts, since that thread reads vs.ping.
  std::memcpy(vs.ping, vs.links.ping, sizeof vs.ping);
  rc = core_thread_create("VideoPing", core_video_ping_thread, &vs, &vs.pingThread);
  if (rc != 0) {
    video.videoStop();
    core_depacketizer_wake(links.depacketizer);
    join_started(vs, false, vs.decodeThreadStarted);
    vs.decodeThreadStarted = false;
    // The sockets are closed only after the join, so the receive thread never reads from a
    // descriptor that is closed or already reused.
    close_udp_socket(vs);
    close_tcp_socket(vs);
    video.videoCleanup();
    return rc;
  }

  if (links.connection.version->major == 3) {
    close_tcp_socket(vs);
  }
  return 0;
}

// Joins the ping and receive threads unconditionally, so both must be running or at least created.
// The decoder's videoCleanup comes last because the decode thread may call submitDecodeUnit until
// it is joined.
void core_video_stop(CORE_VIDEO_STREAM* stream) {
  CORE_VIDEO_STREAM& vs = *stream;
  const CORE_VIDEO_STREAM_LINKS& links = vs.links;
  if (!vs.anyVideoPacket.load()) {
    core_log("No video traffic was ever received from the host!\n");
  }
  links.connection.decoder->videoStop();
  core_depacketizer_wake(links.depacketizer);

  core_thread_interrupt(&vs.pingThread);
  core_thread_interrupt(&vs.receiveThread);
  if (vs.decodeThreadStarted) {
    core_thread_interrupt(&vs.decodeThread);
  }
  if (vs.tcpSocket != CORE_INVALID_SOCKET) {
    core_socket_shutdown(vs.tcpSocket);
  }
  core_thread_join(&vs.pingThread);
  core_thread_join(&vs.receiveThread);
  if (vs.decodeThreadStarted) {
    core_thread_join(&vs.decodeThread);
    vs.decodeThreadStarted = false;
  }
  close_tcp_socket(vs);
  close_udp_socket(vs);
  links.connection.decoder->videoCleanup();
}

// The pool's only taker. It holds one buffer at a time, fills it, and gives it up only when the
// queue takes the packet. The loop ends on an interrupt or after reporting a termination code.
void core_video_receive_thread(void* context) {
  CORE_VIDEO_STREAM& vs = *static_cast<CORE_VIDEO_STREAM*>(context);
  const CORE_VIDEO_STREAM_LINKS& links = vs.links;
  const CORE_VIDEO_TIMING& timing = *links.timing;
  const bool encrypted = video_encrypted(vs);
  const int plainSize = core_video_shard_size(*links.connection.settings);
  // Only the encrypted form needs room for the prefix: it arrives in encryptedBuffer and is
  // decrypted into the pool buffer, which holds the plain packet.
  const int receiveSize = plainSize + (encrypted ? CORE_VIDEO_ENCRYPTED_PREFIX : 0);
  const int shortest = encrypted ? CORE_RTP_HEADER_LENGTH + CORE_VIDEO_ENCRYPTED_PREFIX : CORE_RTP_HEADER_LENGTH;

  const bool usePoll = core_socket_set_recv_timeout(vs.udpSocket, timing.receiveTimeoutMs) < 0;

  std::vector<uint8_t> encryptedBuffer(encrypted ? static_cast<size_t>(receiveSize) : 0);
  CORE_DATAGRAM_BATCH batch;
  core_datagram_batch_init(&batch, kReceiveBatch, receiveSize);
  batch.pauseAfterTraffic = [] { core_sleep_us(kBurstPauseUs); };

  uint8_t* buffer = nullptr;
  int waitedMs = 0;
  while (!core_thread_is_interrupted(&vs.receiveThread)) {
    // Still set after a timeout or a refused datagram, in which case the same buffer is filled
    // again.
    if (buffer == nullptr) {
      buffer = vs.packetPool.acquire();
      if (buffer == nullptr) {
        core_log("Video Receive: malloc() failed\n");
        links.end->terminated(-1);
        break;
      }
    }

    int length = core_receive_host_datagram_batched(&batch, vs.udpSocket, encrypted ? encryptedBuffer.data() : buffer,
                                                    receiveSize, usePoll, timing.receiveTimeoutMs, links.remoteAddress,
                                                    links.connection.rtsp->videoPort);
    if (length < 0) {
      int error = core_last_socket_error();
      core_log("Video Receive: recvUdpSocket() failed: %d\n", error);
      links.end->terminated(error != 0 ? error : -1);
      break;
    }
    if (length == 0) {
      if (!vs.anyVideoPacket.load()) {
        // Waiting is counted in timeouts, not measured. With a limit of 10000 ms and a timeout of
        // 100 ms, waitedMs is 9900 after 99 empty receives, and the 100th ends the stream. Once a
        // datagram has come, silence no longer ends it here.
        if (waitedMs >= timing.noTrafficLimitMs - timing.receiveTimeoutMs) {
          core_log("Terminating connection due to lack of video traffic\n");
          links.end->terminated(CORE_TERM_NO_VIDEO_TRAFFIC);
          break;
        }
        waitedMs += timing.receiveTimeoutMs;
      }
      continue;
    }

    // The clock is read here for the first datagram and, until a key frame has come, for the
    // watch on it; once the stream runs only the queue reads it, at the two ends of a block.
    const bool keyFrameReceived = links.keyFrameReceived->load();
    if (!vs.anyVideoPacket.load() || !keyFrameReceived) {
      const uint64_t arrivalMs = vs.clock->now_us() / 1000;
      if (!vs.anyVideoPacket.load()) {
        vs.anyVideoPacket.store(1);
        core_log("Received first video packet after %d ms\n", waitedMs);
        vs.firstVideoPacketMs = arrivalMs;
      }
      // Checked only when a datagram arrives, since an empty receive has already gone back to the
      // top. The first datagram sets the start time itself, so its difference is 0.
      if (!keyFrameReceived && arrivalMs - vs.firstVideoPacketMs >= static_cast<uint64_t>(timing.noFrameLimitMs)) {
        core_log("Terminating connection due to lack of a successful video frame\n");
        links.end->terminated(CORE_TERM_NO_FRAME);
        break;
      }
    }

    // Too short to hold the headers, so it is dropped, though it has already counted as traffic
    // above.
    if (length < shortest) {
      continue;
    }

    CORE_VIDEO_DATAGRAM outcome = CORE_VIDEO_DATAGRAM::refused;
    if (encrypted) {
      outcome = core_video_receive_encrypted(&vs.queue, vs.ciphers, encryptedBuffer.data(), length, buffer);
      if (outcome == CORE_VIDEO_DATAGRAM::undecryptable) {
        core_log("Failed to decrypt video packet!\n");
      }
    } else if (core_video_queue_datagram(&vs.queue, buffer, length) == CORE_RTP_QUEUE_TAKEN) {
      outcome = CORE_VIDEO_DATAGRAM::taken;
    }
    if (outcome == CORE_VIDEO_DATAGRAM::taken) {
      // The queue owns the buffer now. Forgetting it here keeps the next datagram from overwriting
      // it and the release after the loop from giving it back a second time.
      buffer = nullptr;
    }
  }

  vs.packetPool.release(buffer);
}

// Every unit fetched is completed with the decoder's result, whatever that result is. A false from
// the depacketizer ends the thread even without an interrupt.
void core_video_decode_thread(void* context) {
  CORE_VIDEO_STREAM& vs = *static_cast<CORE_VIDEO_STREAM*>(context);
  CORE_DEPACKETIZER* depacketizer = vs.links.depacketizer;
  while (!core_thread_is_interrupted(&vs.decodeThread)) {
    CORE_ENCODED_FRAME* unit = nullptr;
    if (!core_depacketizer_next_unit(depacketizer, &unit)) {
      return;
    }
    int result = vs.links.connection.decoder->submitDecodeUnit(unit);
    core_depacketizer_complete_unit(depacketizer, unit, result);
  }
}

// Pings leave through the socket that the receive thread reads, so they carry the local port on
// which video is received. The interval is passed by address, so the timing object must outlive
// this thread.
void core_video_ping_thread(void* context) {
  CORE_VIDEO_STREAM& vs = *static_cast<CORE_VIDEO_STREAM*>(context);
  const CORE_VIDEO_STREAM_LINKS& links = vs.links;
  core_run_media_pings(&vs.pingThread, vs.udpSocket, links.remoteAddress, *links.remoteAddressLength,
                       links.connection.rtsp->videoPort, vs.ping, &vs.pingCounter, &links.timing->pingIntervalMs);
}
