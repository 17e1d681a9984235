// Arbitrary datagrams into the audio receive path past the resync: FEC queue, Reed-Solomon repair,
// reordering, the packet queue and decryption, for hosts with and without audio FEC.
//
// Input: one configuration byte, then datagrams, each a 2-byte little-endian length followed by
// that many bytes (at most 1400 are taken, as the receive buffer holds).
//   bits 0-1: host 7.1.431.0 (FEC), 7.1.414.0 (no FEC), 7.1.431.-1 (FEC), 7.2.0.0 (FEC)
//   bit 2: 10 ms packets (else 5 ms)    bit 3: audio encryption    bit 4: direct submission
//   bit 5: the renderer lags (the packet queue is drained every 40 datagrams, so it overflows)
#include "audio_fec.h"
#include "audio_stream.h"
#include "connection.h"
#include "core_instance.h"
#include "queue_buffer_cipher.h"
#include "video_packet.h"

#include <cstdlib>
#include <cstring>

namespace {

volatile uint8_t sink;

void play(const char* data, int length) {
  if (length < 0 || length > CORE_AUDIO_MAX_PACKET) std::abort();
  if (data == nullptr) {
    if (length != 0) std::abort();
    return;
  }
  uint8_t x = 0;
  for (int i = 0; i < length; ++i) x ^= static_cast<uint8_t>(data[i]);
  sink = x;
}

void drain_packet_queue() {
  void* data = nullptr;
  while (core_queue_poll(&core_instance.audioStream.packetQueue, &data) == CORE_QUEUE_OK) {
    auto* entry = static_cast<CORE_AUDIO_PACKET_ENTRY*>(data);
    core_audio_decrypt_and_submit(&core_instance.audioStream, entry);
    core_audio_give_back_entry(&core_instance.audioStream, entry);
  }
}

const CORE_HOST_VERSION versions[] = {{7, 1, 431, 0}, {7, 1, 414, 0}, {7, 1, 431, -1}, {7, 2, 0, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connection.version = versions[config & 0x3];
  core_instance.connection.rtsp.audioPacketDurationMs = (config & 0x4) ? 10 : 5;
  core_instance.connection.rtsp.audioEncrypted = (config & 0x8) != 0;
  core_instance.connection.audio.audioPlayPacket = play;
  core_instance.connection.audio.audioCapabilityMask = (config & 0x10) ? CAPABILITY_DIRECT_SUBMIT : 0;
  for (int i = 0; i < 16; ++i) {
    core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0x30 + 3 * i);
    core_instance.connection.settings.inputIv[i] = static_cast<uint8_t>(i == 0 ? 0xFF : 0x10 + i);
  }

  core_audio_init(&core_instance.audioStream);
  CORE_AUDIO_PACKET_ENTRY* entry = nullptr;
  size_t at = 1;
  int datagrams = 0;
  while (at + 2 <= size) {
    size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (length > size - at) length = size - at;
    const size_t taken = length > CORE_AUDIO_MAX_PACKET ? CORE_AUDIO_MAX_PACKET : length;
    if (entry == nullptr) {
      entry = core_audio_take_entry(&core_instance.audioStream);
    }
    std::memcpy(entry->data, data + at, taken);
    at += length;
    // The receive thread passes on datagrams of a whole RTP header or more.
    if (taken < CORE_RTP_HEADER_LENGTH) continue;
    bool keepGoing = true;
    if (!core_audio_take_datagram(&core_instance.audioStream, entry, static_cast<int>(taken), &keepGoing))
      entry = nullptr;
    if (!keepGoing) std::abort();
    if ((config & 0x20) == 0 || ++datagrams % 40 == 0) drain_packet_queue();
  }
  drain_packet_queue();
  core_audio_give_back_entry(&core_instance.audioStream, entry);
  core_audio_destroy(&core_instance.audioStream);
  return 0;
}
