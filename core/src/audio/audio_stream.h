// The audio stream's own state: the socket, its three threads, the packet queue between the
// receive and the decode thread, the FEC queue and the decryption of audio packets.
#pragma once

#include "audio_fec.h"
#include "buffer_pool.h"
#include "connection.h"
#include "connection_end.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"

#include <atomic>
#include <cstdint>

// Times of the audio stream. Tests shorten the ping interval; a connection uses the defaults.
struct CORE_AUDIO_TIMING {
  int receiveTimeoutMs;  // one receive wait; a wait that ends empty after the first packet ends the resync
  int pingIntervalMs;
};
inline CORE_AUDIO_TIMING core_audio_default_timing() {
  return CORE_AUDIO_TIMING{100, 500};
}

#define CORE_AUDIO_PACKET_QUEUE_LENGTH 30

// What the audio stream reads of the rest of the connection, bound once by the connection's
// owner: the host's version, the stream's key, IV and audio configuration, the renderer's table,
// the listener (for the termination report), what the RTSP handshake learnt (port, ping payload,
// Opus configuration, packet duration, encryption; the start writes the Opus frame size there)
// and the host's and the local address.
struct CORE_AUDIO_CONNECTION {
  const CORE_HOST_VERSION* version = nullptr;
  const CORE_STREAM_SETTINGS* settings = nullptr;
  const CORE_AUDIO_TABLE* audio = nullptr;
  CORE_CONNECTION_END* end = nullptr;
  CORE_RTSP_RESULTS* rtsp = nullptr;
  const sockaddr_storage* remoteAddress = nullptr;
  const socklen_t* remoteAddressLength = nullptr;
  const sockaddr_storage* localAddress = nullptr;
  const socklen_t* localAddressLength = nullptr;
};

struct CORE_AUDIO_STREAM {
  CORE_AUDIO_CONNECTION connection;
  CORE_AUDIO_TIMING timing = core_audio_default_timing();
  CORE_SOCKET socket;
  CORE_THREAD pingThread;
  CORE_THREAD receiveThread;
  CORE_THREAD decodeThread;
  bool pingStarted;
  bool started;
  bool decodeThreadStarted;
  CORE_BLOCKING_QUEUE packetQueue;
  CORE_RTP_AUDIO_QUEUE rtpQueue;
  // Packet entries: taken on "AudioRecv", given back by whichever thread played them.
  CORE_RECORD_POOL<CORE_AUDIO_PACKET_ENTRY> entryPool;
  CORE_CIPHER_CONTEXT* cipher;
  uint32_t keyId;  // the first four bytes of inputIv, big-endian
  uint16_t lastSequence;
  bool lastSequenceKnown;
  std::atomic<bool> trafficReceived;
  // Data packets still to drop while the host's first burst passes (written by "AudioRecv").
  std::atomic<int> resyncPackets;
  // The host's ping payload, copied when the pings start, with the counter stamped into it.
  uint8_t ping[CORE_PING_LENGTH];
  uint32_t pingCounter;
};

// Packet entries of the stream's pool (core_audio_init makes it); null when no memory is left.
CORE_AUDIO_PACKET_ENTRY* core_audio_take_entry(CORE_AUDIO_STREAM* as);
// Null is allowed.
void core_audio_give_back_entry(CORE_AUDIO_STREAM* as, CORE_AUDIO_PACKET_ENTRY* entry);

// Where the receive thread puts a packet it has taken: straight to the renderer with direct
// submission, else into the packet queue. `entry` may be the receive thread's own buffer
// (`ownBuffer`); the result says whether the thread keeps it. False in `*keepGoing` ends the
// thread (the packet queue was shut down).
bool core_audio_hand_on(CORE_AUDIO_STREAM* as, CORE_AUDIO_PACKET_ENTRY* entry, bool ownBuffer, bool* keepGoing);

// One received datagram of at least 12 bytes past the resync, network byte order, in the
// receive thread's entry: into the FEC queue and on. Returns whether the receive thread keeps
// its entry; false in `*keepGoing` ends the thread.
bool core_audio_take_datagram(CORE_AUDIO_STREAM* as, CORE_AUDIO_PACKET_ENTRY* entry, int length, bool* keepGoing);

// The 16-byte IV of an encrypted audio packet.
void core_audio_packet_iv(uint32_t keyId, uint16_t sequence, uint8_t iv[CORE_AES_BLOCK_LENGTH]);

// Connection stages: init in stage 3, the ping from the RTSP handshake right after the audio
// SETUP, start in stage 10 (the audio context and flags of the connection start go to audioInit
// unchanged); stop and destroy tolerate a stream that was initialised but never started.
int core_audio_init(CORE_AUDIO_STREAM* as);
int core_audio_start_ping(CORE_AUDIO_STREAM* as);
int core_audio_start(CORE_AUDIO_STREAM* as, void* audioContext, int audioFlags);
void core_audio_stop(CORE_AUDIO_STREAM* as);
void core_audio_destroy(CORE_AUDIO_STREAM* as);

// Decrypts (when audio encryption is on) and plays one entry; reports gaps in the sequence.
// Called by the one thread that plays packets.
void core_audio_decrypt_and_submit(CORE_AUDIO_STREAM* as, CORE_AUDIO_PACKET_ENTRY* entry);
