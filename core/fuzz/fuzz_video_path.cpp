// Arbitrary datagrams into the video receive path: RTP video queue, Reed-Solomon repair and
// depacketizer, for each video format family and host generation.
//
// Input: one configuration byte, then datagrams, each a 2-byte little-endian length followed by
// that many bytes.
#include "connection.h"
#include "core_instance.h"
#include "core_video.h"
#include "queue_buffer_cipher.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_queue.h"
#include "video_stream.h"

#include <cstdlib>
#include <cstring>

namespace {

volatile uint8_t sink;

int read_every_byte(CORE_ENCODED_FRAME* frame) {
  uint8_t x = 0;
  int total = 0;
  for (CORE_FRAME_CHUNK* c = frame->chunkList; c != nullptr; c = c->next) {
    for (int i = 0; i < c->byteCount; ++i) x ^= c->bytes[i];
    total += c->byteCount;
  }
  if (total != frame->totalBytes) std::abort();
  sink = x;
  // Now and then the decoder asks for a key frame.
  return (frame->frameIndex % 7 == 3) ? CORE_FRAME_NEED_IDR : CORE_FRAME_OK;
}

// The control stream's side of the video path, answering nothing.
struct NoFeedback final : CORE_VIDEO_FEEDBACK {
  void requestIdr() override {}
  void queueRfiRange(uint32_t, uint32_t) override {}
  void queueLtrAck(uint32_t, bool) override {}
  void queueFrameFecStatus(const uint8_t*) override {}
  void updateConnectionStatus(uint32_t) override {}
  uint8_t hdrEnabled() override { return 0; }
} no_feedback;

const int formats[] = {CORE_VIDEO_FORMAT_H264, CORE_VIDEO_FORMAT_H265, CORE_VIDEO_FORMAT_AV1_MAIN8};
const CORE_HOST_VERSION versions[] = {{7, 1, 431, -1}, {7, 1, 450, 0}, {7, 1, 400, 0}, {4, 0, 0, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t config = data[0];
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connection.settings.maxPacketBytes = 256;
  core_instance.connection.rtsp.negotiatedVideoFormat = formats[(config & 0x3) % 3];
  core_instance.connection.version = versions[(config >> 2) & 0x3];
  core_instance.connection.video.submitDecodeUnit = read_every_byte;
  core_instance.connection.video.videoCapabilityMask =
      ((config & 0x10) ? CAPABILITY_DIRECT_SUBMIT : 0) |
      ((config & 0x20) ? CAPABILITY_RFI_H264 | CAPABILITY_RFI_HEVC | CAPABILITY_RFI_AV1 : 0);
  core_instance.connection.rtsp.hostSupportsRfi = (config & 0x40) != 0;
  core_instance.depacketizer.feedback = &no_feedback;
  core_instance.videoStream.queue.feedback = &no_feedback;
  core_hand_over_negotiated(core_instance);

  core_video_init(&core_instance.videoStream);
  const bool direct = (config & 0x10) != 0;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (length > size - at) length = size - at;
    const int room = core_video_shard_size(core_instance.connection.settings);
    if (length > static_cast<size_t>(room)) length = static_cast<size_t>(room);
    uint8_t* buffer = core_instance.videoStream.packetPool.acquire();
    std::memcpy(buffer, data + at, length);
    at += length;
    if (core_video_queue_datagram(&core_instance.videoStream.queue, buffer, static_cast<int>(length)) !=
        CORE_RTP_QUEUE_TAKEN) {
      core_instance.videoStream.packetPool.release(buffer);
    }
    // Without direct submission a decoder thread would drain the queue; do it here.
    if (!direct) {
      void* unit = nullptr;
      while (core_queue_poll(&core_instance.depacketizer.decodeUnitQueue, &unit) == CORE_QUEUE_OK) {
        auto* frame = static_cast<CORE_ENCODED_FRAME*>(unit);
        core_depacketizer_complete_unit(&core_instance.depacketizer, frame, read_every_byte(frame));
      }
    }
  }
  core_video_destroy(&core_instance.videoStream);
  return 0;
}
