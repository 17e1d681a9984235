// A received video datagram into the queue: the drops before decryption, the decryption and the
// hand-over.
#include "video_datagram.h"
#include "core_instance.h"
#include "video_depacketizer.h"
#include "video_queue.h"
#include "video_stream.h"

#include <base/byte_order.h>

namespace {

// The prefix is read by fixed offsets: IV in bytes 0 to 11, frame index in 12 to 15, tag in 16 to
// 31, ciphertext from 32.
constexpr int kIvLength = 12;
constexpr int kFrameIndexOffset = 12;
constexpr int kTagOffset = 16;
constexpr int kTagLength = 16;

// Whether the queue will certainly reject the datagram, judged before it is opened.
bool refused_unopened(const uint8_t* datagram) {
  CORE_RTP_VIDEO_QUEUE* queue = &core_instance.videoStream.queue;
  const uint32_t frameIndex = base::load_le32(datagram + kFrameIndexOffset);
  // Index 0 gives no ground for an early drop, so such a datagram goes on to decryption.
  if (frameIndex == 0) {
    return false;
  }
  // The queue's reject call runs only for an index below its current one: with the queue at 50, 49
  // reaches it and 50 is opened.
  return frameIndex < core_rtp_video_queue_frame_index(queue) && core_rtp_video_queue_reject_behind(queue, frameIndex);
}

}  // namespace

int core_video_decrypt_datagram(CORE_CIPHER_CONTEXT* cipher, const uint8_t* datagram, int length, uint8_t* plain) {
  if (cipher == nullptr || length < CORE_VIDEO_ENCRYPTED_PREFIX) {
    return -1;
  }
  const int cipherLength = length - CORE_VIDEO_ENCRYPTED_PREFIX;
  // GCM plaintext is as long as its ciphertext, so this also bounds what is written to `plain`.
  if (cipherLength > core_video_shard_size()) {
    return -1;
  }
  int plainLength = 0;
  if (!core_cipher_decrypt(cipher, CORE_CIPHER_AES_GCM, 0, core_instance.connection.settings.inputKey, 16, datagram,
                           kIvLength, datagram + kTagOffset, kTagLength, datagram + CORE_VIDEO_ENCRYPTED_PREFIX,
                           cipherLength, plain, &plainLength)) {
    return -1;
  }
  return plainLength;
}

CORE_VIDEO_DATAGRAM core_video_receive_encrypted(const uint8_t* datagram, int length, uint8_t* plain,
                                                 uint64_t arrivalUs) {
  // This must come before refused_unopened, which loads bytes 12 to 15 without checking the
  // length.
  if (length < CORE_VIDEO_ENCRYPTED_PREFIX) {
    return CORE_VIDEO_DATAGRAM::undecryptable;
  }
  if (refused_unopened(datagram)) {
    return CORE_VIDEO_DATAGRAM::unopened;
  }
  const int plainLength = core_video_decrypt_datagram(core_instance.videoStream.videoCipher, datagram, length, plain);
  // Only negative means failure; a 32-byte datagram that opens yields length 0 and still goes to
  // the queue.
  if (plainLength < 0) {
    return CORE_VIDEO_DATAGRAM::undecryptable;
  }
  return core_video_queue_datagram_at(plain, plainLength, arrivalUs) == CORE_RTP_QUEUE_TAKEN
             ? CORE_VIDEO_DATAGRAM::taken
             : CORE_VIDEO_DATAGRAM::refused;
}
