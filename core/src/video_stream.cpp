// The video stream: socket, decryption, receive, decode and ping threads, decoder callbacks.
#include "video_stream.h"
#include "connection.h"
#include "core_clock.h"
#include "core_instance.h"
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

#include <vector>

namespace {

// Tests only the video bit, so other encryption flags have no effect here. The receive thread asks
// once, before its loop, and keeps the answer for its whole run.
bool video_encrypted() {
  return (core_instance.connection.rtsp.encryptionEnabled & CORE_ENCRYPTION_VIDEO) != 0;
}

// The field is set back to the invalid value after closing, so no later step takes the old
// descriptor for an open socket.
void close_udp_socket() {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  core_socket_close(vs.udpSocket);
  vs.udpSocket = CORE_INVALID_SOCKET;
}

void close_tcp_socket() {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  core_socket_close(vs.tcpSocket);
  vs.tcpSocket = CORE_INVALID_SOCKET;
}

// Interrupts each running thread before joining the first, so that they wind down together. The
// flags must name only threads that were created. With `decode` set, the caller wakes the
// depacketizer beforehand.
void join_started(bool ping, bool decode) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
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

// Converts the RTP header in place, and only when the whole header is present. The queue entry
// lives inside the same buffer, so taking a packet needs no second allocation and hands over both
// at once.
int core_video_queue_datagram(uint8_t* buffer, int length) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  if (length >= CORE_RTP_HEADER_LENGTH) {
    core_rtp_header_to_little_endian(buffer);
  }
  return core_rtp_video_queue_add_packet(&vs.queue, buffer, length, core_video_packet_entry(buffer));
}

void core_video_init() {
  core_video_init_with_clock(core_clock());
}

void core_video_init_with_clock(const base::Clock& clock) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  // The pool is sized from the connection's settings, so these must be filled in before init runs.
  vs.packetPool.reset(core_video_packet_buffer_bytes(), core_video_pool_buffers(core_instance.connection.settings));
  core_depacketizer_init();
  vs.clock = &clock;
  core_rtp_video_queue_init(&vs.queue, clock);
  vs.videoCipher = core_cipher_create();
  vs.headerCipher = core_cipher_create();
  vs.anyVideoPacket.store(0);
  vs.firstVideoPacketMs = 0;
  core_video_reset_key_frame_received();
  vs.udpSocket = CORE_INVALID_SOCKET;
  vs.tcpSocket = CORE_INVALID_SOCKET;
  vs.decodeThreadStarted = false;
  vs.pingCounter = 0;
}

// The depacketizer and the queue are cleaned up before the pool is cleared, because both can still
// hold buffers lent from it.
void core_video_destroy() {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  core_cipher_destroy(vs.videoCipher);
  vs.videoCipher = nullptr;
  core_cipher_destroy(vs.headerCipher);
  vs.headerCipher = nullptr;
  core_depacketizer_cleanup();
  core_rtp_video_queue_cleanup(&vs.queue);
  vs.packetPool.clear();
}

// Brings the stream up in steps: decoder setup, UDP socket, decoder start, receive thread,
// optional decode thread, TCP connection for major version 3, ping thread. A step that fails
// undoes the earlier ones and returns a nonzero code, so after a failure the caller has nothing to
// stop.
int core_video_start(void* videoContext, int videoFlags) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  CORE_VIDEO_TABLE& video = core_instance.connection.video;
  const CORE_STREAM_SETTINGS& settings = core_instance.connection.settings;
  vs.tcpSocket = CORE_INVALID_SOCKET;
  vs.decodeThreadStarted = false;

  int rc = video.videoSetup(core_instance.connection.rtsp.negotiatedVideoFormat, settings.videoWidth,
                            settings.videoHeight, settings.frameRate, videoContext, videoFlags);
  if (rc != 0) {
    return rc;
  }

  // The last argument grows with the packet size: 1024-byte packets give 1024 * 2048 + 32768 =
  // 2129920.
  vs.udpSocket =
      core_bind_udp_socket(core_instance.connection.remoteAddress.ss_family, &core_instance.connection.localAddress,
                           core_instance.connection.localAddressLength, settings.maxPacketBytes * 2048 + 32768);
  if (vs.udpSocket == CORE_INVALID_SOCKET) {
    // The error is read before the cleanup callback, whose own calls could overwrite it. A zero
    // error becomes -1, since zero would tell the caller that the start succeeded.
    int error = core_last_socket_error();
    video.videoCleanup();
    return error != 0 ? error : -1;
  }

  video.videoStart();

  rc = core_thread_create("VideoRecv", core_video_receive_thread, nullptr, &vs.receiveThread);
  if (rc != 0) {
    video.videoStop();
    close_udp_socket();
    video.videoCleanup();
    return rc;
  }

  // A decoder with either capability gets no decode thread; decodeThreadStarted stays false, and
  // later teardown leaves that thread alone.
  if ((video.videoCapabilityMask & (CAPABILITY_DIRECT_SUBMIT | CAPABILITY_PULL_RENDERER)) == 0) {
    rc = core_thread_create("VideoDec", core_video_decode_thread, nullptr, &vs.decodeThread);
    if (rc != 0) {
      video.videoStop();
      join_started(false, false);
      close_udp_socket();
      video.videoCleanup();
      return rc;
    }
    vs.decodeThreadStarted = true;
  }

  // For major version 3 the TCP connection is made before the ping thread starts and closed once
  // that thread has been created; nothing is sent or read on it here.
  if (core_instance.connection.version.major == 3) {
    vs.tcpSocket =
        core_connect_tcp_socket(&core_instance.connection.remoteAddress, core_instance.connection.remoteAddressLength,
                                CORE_VIDEO_TCP_PORT, 10, &core_instance.connectionStopping);
    if (vs.tcpSocket == CORE_INVALID_SOCKET) {
      int error = core_last_socket_error();
      video.videoStop();
      // The decode thread may be waiting in core_depacketizer_next_unit, where it does not reach
      // its own interrupt check, so it is woken before being joined.
      core_depacketizer_wake();
      join_started(false, vs.decodeThreadStarted);
      vs.decodeThreadStarted = false;
      close_udp_socket();
      video.videoCleanup();
      return error != 0 ? error : -1;
    }
  }

  rc = core_thread_create("VideoPing", core_video_ping_thread, nullptr, &vs.pingThread);
  if (rc != 0) {
    video.videoStop();
    core_depacketizer_wake();
    join_started(false, vs.decodeThreadStarted);
    vs.decodeThreadStarted = false;
    close_udp_socket();
    close_tcp_socket();
    video.videoCleanup();
    return rc;
  }

  if (core_instance.connection.version.major == 3) {
    close_tcp_socket();
  }
  return 0;
}

// The threads are interrupted together, then joined, and only then is the UDP socket closed,
// because the receive and ping threads use it until they end. The decoder's cleanup comes last,
// when no thread can submit a frame any more.
void core_video_stop() {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  if (!vs.anyVideoPacket.load()) {
    core_log("No video traffic was ever received from the host!\n");
  }
  core_instance.connection.video.videoStop();
  core_depacketizer_wake();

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
  close_tcp_socket();
  close_udp_socket();
  core_instance.connection.video.videoCleanup();
}

void core_video_receive_thread(void*) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  const bool encrypted = video_encrypted();
  const int plainSize = core_video_shard_size();
  // An encrypted datagram carries its prefix in front of a full-size plain packet, so both the
  // receive size and the shortest accepted length grow by that prefix.
  const int receiveSize = plainSize + (encrypted ? CORE_VIDEO_ENCRYPTED_PREFIX : 0);
  const int shortest = encrypted ? CORE_RTP_HEADER_LENGTH + CORE_VIDEO_ENCRYPTED_PREFIX : CORE_RTP_HEADER_LENGTH;

  // If the socket refuses a receive timeout, each receive is told to poll instead, so the loop
  // still gets back to its interrupt check.
  const bool usePoll = core_socket_set_recv_timeout(vs.udpSocket, core_instance.videoTiming.receiveTimeoutMs) < 0;

  std::vector<uint8_t> encryptedBuffer(encrypted ? static_cast<size_t>(receiveSize) : 0);

  uint8_t* buffer = nullptr;
  int waitedMs = 0;
  while (!core_thread_is_interrupted(&vs.receiveThread)) {
    // A new buffer is needed only after the queue has taken the last one; a refused, short or
    // undecryptable datagram leaves it here for reuse.
    if (buffer == nullptr) {
      buffer = core_video_alloc_packet_buffer();
      if (buffer == nullptr) {
        core_log("Video Receive: malloc() failed\n");
        core_report_stream_termination(core_instance.connection.listener.onTerminated, -1);
        break;
      }
    }

    int length =
        core_receive_host_datagram(vs.udpSocket, encrypted ? encryptedBuffer.data() : buffer, receiveSize, usePoll,
                                   core_instance.videoTiming.receiveTimeoutMs, &core_instance.connection.remoteAddress,
                                   core_instance.connection.rtsp.videoPort);
    if (length < 0) {
      int error = core_last_socket_error();
      core_log("Video Receive: recvUdpSocket() failed: %d\n", error);
      core_report_stream_termination(core_instance.connection.listener.onTerminated, error != 0 ? error : -1);
      break;
    }
    if (length == 0) {
      if (!vs.anyVideoPacket.load()) {
        // Waits are counted, not timed. With the defaults of 100 and 10000, waitedMs reaches 9900
        // after 99 empty waits and the 100th ends the stream, 10000 ms in all.
        if (waitedMs >= core_instance.videoTiming.noTrafficLimitMs - core_instance.videoTiming.receiveTimeoutMs) {
          core_log("Terminating connection due to lack of video traffic\n");
          core_report_stream_termination(core_instance.connection.listener.onTerminated, CORE_TERM_NO_VIDEO_TRAFFIC);
          break;
        }
        waitedMs += core_instance.videoTiming.receiveTimeoutMs;
      }
      continue;
    }

    // The clock is read here for the first datagram and, until a key frame has come, for the
    // watch on it; once the stream runs only the queue reads it, at the two ends of a block.
    const bool keyFrameReceived = core_video_key_frame_received();
    if (!vs.anyVideoPacket.load() || !keyFrameReceived) {
      const uint64_t arrivalMs = vs.clock->now_us() / 1000;
      if (!vs.anyVideoPacket.load()) {
        vs.anyVideoPacket.store(1);
        core_log("Received first video packet after %d ms\n", waitedMs);
        vs.firstVideoPacketMs = arrivalMs;
      }
      // The limit runs from the first datagram, not from the thread's start: with the default
      // 10000, a first datagram at 5000 ms means that one at 15000 ms without a key frame ends the
      // stream.
      if (!keyFrameReceived &&
          arrivalMs - vs.firstVideoPacketMs >= static_cast<uint64_t>(core_instance.videoTiming.noFrameLimitMs)) {
        core_log("Terminating connection due to lack of a successful video frame\n");
        core_report_stream_termination(core_instance.connection.listener.onTerminated, CORE_TERM_NO_FRAME);
        break;
      }
    }

    // Too short to hold its headers, the datagram is dropped, though it has already counted as
    // traffic above.
    if (length < shortest) {
      continue;
    }

    CORE_VIDEO_DATAGRAM outcome = CORE_VIDEO_DATAGRAM::refused;
    if (encrypted) {
      // Ciphertext stays in the thread's own buffer and the opened packet goes into the pool
      // buffer, so only the latter ever passes to the queue.
      outcome = core_video_receive_encrypted(encryptedBuffer.data(), length, buffer);
      if (outcome == CORE_VIDEO_DATAGRAM::undecryptable) {
        core_log("Failed to decrypt video packet!\n");
      }
    } else if (core_video_queue_datagram(buffer, length) == CORE_RTP_QUEUE_TAKEN) {
      outcome = CORE_VIDEO_DATAGRAM::taken;
    }
    if (outcome == CORE_VIDEO_DATAGRAM::taken) {
      // The queue owns the buffer now; forgetting it prevents both a second use and a release at
      // the end.
      buffer = nullptr;
    }
  }

  // Whatever buffer the loop still held when it ended was never taken, so this thread gives it
  // back.
  core_video_release_packet_buffer(buffer);
}

// Runs until interrupted or until the depacketizer has no more units to give. Each unit goes back
// to the depacketizer with the decoder's result.
void core_video_decode_thread(void*) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  while (!core_thread_is_interrupted(&vs.decodeThread)) {
    CORE_ENCODED_FRAME* unit = nullptr;
    if (!core_depacketizer_next_unit(&unit)) {
      return;
    }
    int result = core_instance.connection.video.submitDecodeUnit(unit);
    core_depacketizer_complete_unit(unit, result);
  }
}

// Pings leave through the same UDP socket that receives the video, so they come from the port on
// which the stream arrives.
void core_video_ping_thread(void*) {
  CORE_VIDEO_STREAM& vs = core_instance.videoStream;
  CORE_CONNECTION_STATE& c = core_instance.connection;
  core_run_media_pings(&vs.pingThread, vs.udpSocket, &c.remoteAddress, c.remoteAddressLength, c.rtsp.videoPort,
                       c.rtsp.videoPing, &vs.pingCounter, &core_instance.videoTiming.pingIntervalMs);
}
