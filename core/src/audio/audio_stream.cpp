// The audio stream: socket and pings, the receive and decode threads, decryption and the audio
// renderer's callbacks.
#include "audio_stream.h"
#include "audio_fec.h"
#include "connection.h"
#include "media_socket.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "sockets.h"
#include "video_packet.h"

#include <base/byte_order.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// Takes the host's audio datagrams off one socket, passes them through the FEC queue and gives the
// ordered packets to the renderer. With direct submission the receive thread plays them itself;
// otherwise it puts them into packetQueue and a decode thread plays them. Packets travel in pool
// entries with one holder at a time, and whoever finishes with an entry gives it back. The calls
// go init, ping, start, stop, destroy: the ping opens the socket that start requires, and destroy
// does not join the receive and decode threads, so stop has to come first.
constexpr int kRtpHeader = CORE_RTP_HEADER_LENGTH;
constexpr int kResyncMs = 500;
constexpr int kSamplesPerMs = 48;  // the stream's 48 kHz

// The mask must not change while the stream runs: core_audio_start decides once whether a decode
// thread exists, but core_audio_hand_on asks again for each packet.
bool direct_submit(const CORE_AUDIO_STREAM& as) {
  return (as.connection.audio->audioCapabilityMask & CAPABILITY_DIRECT_SUBMIT) != 0;
}

// The fallback of 5 also keeps the division in receive_thread from dividing by zero.
int packet_duration_ms(const CORE_AUDIO_STREAM& as) {
  const int duration = as.connection.rtsp->audioPacketDurationMs;
  return duration > 0 ? duration : 5;
}

void free_entries(CORE_AUDIO_STREAM* as, CORE_QUEUE_ENTRY* entry) {
  while (entry != nullptr) {
    // The link lies inside the entry itself, so it is read before the entry goes back to the pool.
    CORE_QUEUE_ENTRY* next = entry->next;
    core_audio_give_back_entry(as, static_cast<CORE_AUDIO_PACKET_ENTRY*>(entry->data));
    entry = next;
  }
}

void receive_thread(void* context) {
  CORE_AUDIO_STREAM& as = *static_cast<CORE_AUDIO_STREAM*>(context);
  // Counted in data packets, not in time: 5 ms packets give 500 / 5 = 100 packets to drop, 10 ms
  // packets give 50.
  as.resyncPackets.store(kResyncMs / packet_duration_ms(as));
  const int timeoutMs = as.timing.receiveTimeoutMs;
  const bool usePoll = core_socket_set_recv_timeout(as.socket, timeoutMs) < 0;
  const uint16_t hostPort = as.connection.rtsp->audioPort;

  CORE_AUDIO_PACKET_ENTRY* entry = nullptr;
  int waitedMs = 0;
  while (!core_thread_is_interrupted(&as.receiveThread)) {
    // An entry is taken only after the previous one was handed over. Empty waits, short datagrams
    // and dropped packets reuse the one at hand.
    if (entry == nullptr) {
      entry = core_audio_take_entry(&as);
      if (entry == nullptr) {
        core_log("Audio Receive: malloc() failed\n");
        as.connection.end->terminated(-1);
        break;
      }
    }
    const int length = core_receive_host_datagram(as.socket, entry->data, CORE_AUDIO_MAX_PACKET, usePoll, timeoutMs,
                                                  as.connection.remoteAddress, hostPort);
    if (length < 0) {
      const int error = core_last_socket_error();
      core_log("Audio Receive: recvUdpSocket() failed: %d\n", error);
      // An error number of 0 is reported as -1, so that this failure is never reported as 0.
      as.connection.end->terminated(error != 0 ? error : -1);
      break;
    }
    if (length == 0) {
      if (!as.trafficReceived.load()) {
        // Only whole empty waits are added up, so the logged time is approximate: three waits of
        // 100 ms give 300 ms.
        waitedMs += timeoutMs;
      } else {
        as.resyncPackets.store(0);  // a pause ends the resync at once
      }
      continue;
    }
    // Checked before the payload type is read from the header. Such a datagram does not count as
    // received traffic either.
    if (length < kRtpHeader) {
      continue;
    }
    if (!as.trafficReceived.load()) {
      as.trafficReceived.store(true);
      core_log("Received first audio packet after %d ms\n", waitedMs);
      core_log("Initial audio resync period: %d milliseconds\n", as.resyncPackets.load() * packet_duration_ms(as));
    }
    // The host's audio arrives in a burst at the start; the first half second is dropped so
    // that playback starts on live data.
    if (as.resyncPackets.load() > 0) {
      // Parity packets are dropped here too but not counted, because they add no playing time.
      if (entry->data[CORE_RTP_OFFSET_PAYLOAD_TYPE] == CORE_AUDIO_PAYLOAD_DATA) {
        as.resyncPackets.fetch_sub(1);
      }
      continue;
    }
    bool keepGoing = true;
    if (!core_audio_take_datagram(&as, entry, length, &keepGoing)) {
      // The entry now sits in packetQueue and belongs to the decode thread, so the next pass has
      // to take a fresh one.
      entry = nullptr;
    }
    if (!keepGoing) {
      break;
    }
  }
  core_audio_give_back_entry(&as, entry);
}

// Ends on an interrupt or when the wait returns anything but CORE_QUEUE_OK, as after the shutdown
// in core_audio_stop. Entries still queued then are left for core_audio_destroy.
void decode_thread(void* context) {
  CORE_AUDIO_STREAM& as = *static_cast<CORE_AUDIO_STREAM*>(context);
  while (!core_thread_is_interrupted(&as.decodeThread)) {
    void* data = nullptr;
    if (core_queue_wait(&as.packetQueue, &data) != CORE_QUEUE_OK) {
      return;
    }
    auto* entry = static_cast<CORE_AUDIO_PACKET_ENTRY*>(data);
    core_audio_decrypt_and_submit(&as, entry);
    core_audio_give_back_entry(&as, entry);
  }
}

void ping_thread(void* context) {
  CORE_AUDIO_STREAM& as = *static_cast<CORE_AUDIO_STREAM*>(context);
  const CORE_AUDIO_CONNECTION& c = as.connection;
  // The pings leave through the socket the audio arrives on, so their source port is the one the
  // stream receives on.
  core_run_media_pings(&as.pingThread, as.socket, c.remoteAddress, *c.remoteAddressLength, c.rtsp->audioPort, as.ping,
                       &as.pingCounter, &as.timing.pingIntervalMs);
}

}  // namespace

CORE_AUDIO_PACKET_ENTRY* core_audio_take_entry(CORE_AUDIO_STREAM* as) {
  return as->entryPool.acquire();
}

void core_audio_give_back_entry(CORE_AUDIO_STREAM* as, CORE_AUDIO_PACKET_ENTRY* entry) {
  if (entry != nullptr) {
    as->entryPool.release(entry);
  }
}

void core_audio_packet_iv(uint32_t keyId, uint16_t sequence, uint8_t iv[CORE_AES_BLOCK_LENGTH]) {
  // The sum wraps at 32 bits and fills the first four bytes, big-endian; the other twelve stay
  // zero. Key id 0x10 with sequence 5 gives 00 00 00 15 and then zeros.
  const uint32_t value = keyId + sequence;
  std::memset(iv, 0, CORE_AES_BLOCK_LENGTH);
  base::store_be32(iv, value);
}

void core_audio_decrypt_and_submit(CORE_AUDIO_STREAM* stream, CORE_AUDIO_PACKET_ENTRY* entry) {
  CORE_AUDIO_STREAM& as = *stream;
  const CORE_AUDIO_TABLE& audio = *as.connection.audio;
  if (entry->length <= 0) {
    // The renderer is told of the loss by a null packet. lastSequence stays as it was, so after
    // packet 10 and a lost 11, packet 12 is logged as a gap with 11 expected.
    audio.audioPlayPacket(nullptr, 0);
    return;
  }
  if (entry->length < kRtpHeader) {
    return;
  }
  const uint16_t sequence = core_rtp_sequence(entry->data);
  // The cast makes the successor of 65535 come out as 0; as a plain int it would be 65536 and each
  // wrap would be logged as a gap. A gap is only logged, and the packet is still played.
  if (as.lastSequenceKnown && sequence != static_cast<uint16_t>(as.lastSequence + 1)) {
    core_log("Network dropped audio data (expected %d, but received %d)\n",
             static_cast<int>(static_cast<uint16_t>(as.lastSequence + 1)), static_cast<int>(sequence));
  }
  as.lastSequence = sequence;
  as.lastSequenceKnown = true;

  const uint8_t* payload = entry->data + kRtpHeader;
  const int payloadLength = entry->length - kRtpHeader;
  if (!as.connection.rtsp->audioEncrypted) {
    audio.audioPlayPacket(reinterpret_cast<const char*>(payload), payloadLength);
    return;
  }
  // Room for a whole extra block: OpenSSL may write one past the plaintext before it strips
  // the padding.
  uint8_t plain[CORE_AUDIO_MAX_PACKET + CORE_AES_BLOCK_LENGTH];
  uint8_t iv[CORE_AES_BLOCK_LENGTH];
  core_audio_packet_iv(as.keyId, sequence, iv);
  int plainLength = 0;
  // A payload over 1400 - 12 = 1388 bytes is refused before the cipher runs, which keeps the
  // output within `plain`. Each packet is decrypted as a complete CBC message with its own IV, so
  // a lost packet does not spoil the next. A packet that fails is dropped without a call to the
  // renderer.
  if (payloadLength > CORE_AUDIO_MAX_PACKET - kRtpHeader ||
      !core_cipher_decrypt(as.cipher, CORE_CIPHER_AES_CBC, CORE_CIPHER_FLAG_RESET | CORE_CIPHER_FLAG_FINISH,
                           as.connection.settings->inputKey, CORE_AES_KEY_LENGTH, iv, CORE_AES_BLOCK_LENGTH, nullptr, 0,
                           payload, payloadLength, plain, &plainLength)) {
    core_log("Failed to decrypt audio packet (sequence number: %u)\n", static_cast<unsigned>(sequence));
    return;
  }
  audio.audioPlayPacket(reinterpret_cast<const char*>(plain), plainLength);
}

// True means the caller still holds the entry, which happens only with `ownBuffer`. An entry that
// is not the caller's own is always used up here: played and given back, queued, or given back
// when the queue refuses it.
bool core_audio_hand_on(CORE_AUDIO_STREAM* stream, CORE_AUDIO_PACKET_ENTRY* entry, bool ownBuffer, bool* keepGoing) {
  CORE_AUDIO_STREAM& as = *stream;
  if (direct_submit(as)) {
    core_audio_decrypt_and_submit(stream, entry);
    if (!ownBuffer) {
      core_audio_give_back_entry(stream, entry);
    }
    return ownBuffer;
  }
  int rc = core_queue_offer(&as.packetQueue, entry, &entry->link);
  if (rc == CORE_QUEUE_FULL) {
    // The renderer has fallen behind: old audio is worth less than the latest.
    core_log("Audio packet queue overflow\n");
    // The whole backlog goes, not just the oldest entry: 30 queued packets of 5 ms are 150 ms of
    // audio. The new packet is then offered once more, and that second result decides below.
    free_entries(stream, core_queue_take_all(&as.packetQueue));
    rc = core_queue_offer(&as.packetQueue, entry, &entry->link);
  }
  if (rc == CORE_QUEUE_OK) {
    return false;
  }
  if (rc == CORE_QUEUE_SHUTDOWN) {
    *keepGoing = false;
  }
  if (!ownBuffer) {
    core_audio_give_back_entry(stream, entry);
  }
  return ownBuffer;
}

bool core_audio_take_datagram(CORE_AUDIO_STREAM* stream, CORE_AUDIO_PACKET_ENTRY* entry, int length, bool* keepGoing) {
  CORE_AUDIO_STREAM& as = *stream;
  // Converted in place and before the queue sees the packet, since the queue expects little-endian
  // header fields.
  core_rtp_header_to_little_endian(entry->data);
  const int rc = core_rtp_audio_queue_add_packet(&as.rtpQueue, entry->data, length);
  if (rc == CORE_AUDIO_QUEUE_HAND_ON) {
    entry->length = length;
    // The received entry itself travels on, without a copy. In the other cases the queue has kept
    // nothing of the buffer, so the receive thread can fill it again.
    return core_audio_hand_on(stream, entry, true, keepGoing);
  }
  if (rc == CORE_AUDIO_QUEUE_READY) {
    while (*keepGoing) {
      CORE_AUDIO_PACKET_ENTRY* ready = core_audio_take_entry(stream);
      int readyLength = 0;
      // The entry is tested first: without one, no packet is taken out of the FEC queue, so none
      // is lost there for want of memory.
      if (ready == nullptr || !core_rtp_audio_queue_next_packet(&as.rtpQueue, ready->data, &readyLength)) {
        core_audio_give_back_entry(stream, ready);
        break;
      }
      ready->length = readyLength;
      // The result needs no check: with `ownBuffer` false it is always false, and the entry is
      // gone either way.
      core_audio_hand_on(stream, ready, false, keepGoing);
    }
  }
  return true;
}

int core_audio_init(CORE_AUDIO_STREAM* stream) {
  CORE_AUDIO_STREAM& as = *stream;
  // The invalid socket and the cleared flags are what the later calls test, so stop and destroy
  // can follow an init without a start.
  as.socket = CORE_INVALID_SOCKET;
  as.pingStarted = false;
  as.started = false;
  as.decodeThreadStarted = false;
  core_queue_init(&as.packetQueue, CORE_AUDIO_PACKET_QUEUE_LENGTH);
  // The queued entries, the one being played, the receive thread's own and a block's worth
  // handed out at once.
  as.entryPool.reset(CORE_AUDIO_PACKET_QUEUE_LENGTH + 2 + CORE_AUDIO_DATA_SHARDS);
  core_rtp_audio_queue_init(&as.rtpQueue, as.connection.version, &as.connection.rtsp->audioPacketDurationMs);
  as.lastSequence = 0;
  // Until a first packet has been played there is nothing to compare with, so that packet logs no
  // gap.
  as.lastSequenceKnown = false;
  as.trafficReceived.store(false);
  as.pingCounter = 0;
  as.cipher = core_cipher_create();
  const uint8_t* iv = as.connection.settings->inputIv;
  as.keyId = base::load_be32(iv);
  return 0;
}

int core_audio_start_ping(CORE_AUDIO_STREAM* stream) {
  CORE_AUDIO_STREAM& as = *stream;
  // An existing socket makes a repeated call succeed without doing anything.
  if (as.socket != CORE_INVALID_SOCKET) {
    return 0;
  }
  as.socket = core_bind_udp_socket(as.connection.remoteAddress->ss_family, as.connection.localAddress,
                                   *as.connection.localAddressLength, 0);
  if (as.socket == CORE_INVALID_SOCKET) {
    const int error = core_last_socket_error();
    return error != 0 ? error : -1;
  }
  // Copied before the thread is created, because ping_thread reads as.ping.
  std::memcpy(as.ping, as.connection.rtsp->audioPing, sizeof as.ping);
  const int rc = core_thread_create("AudioPing", ping_thread, stream, &as.pingThread);
  if (rc != 0) {
    return rc;
  }
  // Set only once the thread exists, since core_audio_destroy joins it on the strength of this
  // flag.
  as.pingStarted = true;
  return 0;
}

int core_audio_start(CORE_AUDIO_STREAM* stream, void* audioContext, int audioFlags) {
  CORE_AUDIO_STREAM& as = *stream;
  const CORE_AUDIO_TABLE& audio = *as.connection.audio;
  CORE_RTSP_RESULTS& rtsp = *as.connection.rtsp;
  // Without the socket of the audio ping there is nothing to receive on.
  if (as.socket == CORE_INVALID_SOCKET) {
    core_log("Audio socket is missing; the audio ping could not be started\n");
    return -1;
  }

  // The decoder's configuration, with the frame size the handshake's packet duration gives; the
  // handshake's own record stays as the host described it.
  OpusMultistreamConfig opus = rtsp.highQualityAudio ? rtsp.opusConfigHighQuality : rtsp.opusConfig;
  // At 48 samples per millisecond, 5 ms packets give 240 samples per frame and 10 ms packets 480.
  opus.samples_per_frame = rtsp.audioPacketDurationMs * kSamplesPerMs;
  int rc = audio.audioInit(as.connection.settings->audioConfig, &opus, audioContext, audioFlags);
  if (rc != 0) {
    return rc;
  }
  // The renderer is started before the threads exist, so no packet can reach it earlier. Each
  // failure below undoes the steps already taken.
  audio.audioStart();

  if (rtsp.audioEncrypted) {
    // The host decides the IV of its audio packets: the key id plus the sequence number, so
    // the same IV comes back every 65536 packets under one key.
    core_log("WARNING: Audio encryption uses the host's sequence-number IV, which repeats every 65536 packets\n");
  }

  rc = core_thread_create("AudioRecv", receive_thread, stream, &as.receiveThread);
  if (rc != 0) {
    audio.audioStop();
    audio.audioCleanup();
    return rc;
  }
  if (!direct_submit(as)) {
    rc = core_thread_create("AudioDec", decode_thread, stream, &as.decodeThread);
    if (rc != 0) {
      audio.audioStop();
      // The receive thread may already have queued packets. They stay in packetQueue until
      // core_audio_destroy frees them.
      core_thread_interrupt(&as.receiveThread);
      core_thread_join(&as.receiveThread);
      audio.audioCleanup();
      return rc;
    }
    as.decodeThreadStarted = true;
  }
  // Set last, so after a failed start core_audio_stop returns early and does not stop or clean up
  // the renderer a second time.
  as.started = true;
  return 0;
}

void core_audio_stop(CORE_AUDIO_STREAM* stream) {
  CORE_AUDIO_STREAM& as = *stream;
  if (!as.started) {
    return;  // initialised, never started: no renderer and no thread to stop
  }
  if (!as.trafficReceived.load()) {
    core_log("No audio traffic was ever received from the host!\n");
  }
  as.connection.audio->audioStop();
  core_thread_interrupt(&as.receiveThread);
  if (as.decodeThreadStarted) {
    // The shutdown comes before both joins: it ends the decode thread's wait and makes the receive
    // thread's next offer fail.
    core_queue_shutdown(&as.packetQueue);
    core_thread_interrupt(&as.decodeThread);
    core_thread_join(&as.receiveThread);
    core_thread_join(&as.decodeThread);
    as.decodeThreadStarted = false;
  } else {
    core_thread_join(&as.receiveThread);
  }
  // Only after the joins, because until then a thread may still be inside audioPlayPacket.
  as.connection.audio->audioCleanup();
  as.started = false;
}

void core_audio_destroy(CORE_AUDIO_STREAM* stream) {
  CORE_AUDIO_STREAM& as = *stream;
  // The ping thread may be running even when the socket is gone; it is stopped before the
  // socket's number can be given to anybody else.
  if (as.pingStarted) {
    core_thread_interrupt(&as.pingThread);
    core_thread_join(&as.pingThread);
    as.pingStarted = false;
  }
  if (as.socket != CORE_INVALID_SOCKET) {
    core_socket_close(as.socket);
    as.socket = CORE_INVALID_SOCKET;
  }
  core_cipher_destroy(as.cipher);
  as.cipher = nullptr;
  // Entries left in the queue belong to the pool, so they go back before it is cleared.
  free_entries(stream, core_queue_destroy(&as.packetQueue));
  core_rtp_audio_queue_cleanup(&as.rtpQueue);
  as.entryPool.clear();
}
