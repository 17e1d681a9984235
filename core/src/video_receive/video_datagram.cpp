// A received video datagram into the queue: the drops before decryption, the decryption and the
// hand-over.
#include "video_datagram.h"
#include "media_socket.h"
#include "queue_buffer_cipher.h"
#include "video_depacketizer.h"
#include "video_packet.h"
#include "video_queue.h"

#include <base/byte_order.h>

#include <cstring>

namespace {

static_assert(CORE_VIDEO_ENCRYPTED_OFFSET_FRAME_INDEX == CORE_VIDEO_ENCRYPTED_OFFSET_IV + CORE_GCM_IV_LENGTH);
static_assert(CORE_VIDEO_ENCRYPTED_PREFIX == CORE_VIDEO_ENCRYPTED_OFFSET_TAG + CORE_GCM_TAG_LENGTH);

// The headers read before opening: RTP header with its extension and the video header up to
// the FEC block byte, two AES blocks.
constexpr int kPeekLength = 2 * CORE_AES_BLOCK_LENGTH;
// GCM's counter block of the first ciphertext block (counter 1 is the tag's).
constexpr uint32_t kFirstCounter = 2;

// The first kPeekLength plain bytes of an encrypted datagram, from the GCM key stream: with a
// 12-byte IV the first ciphertext block is the plain one XOR AES(IV || 2), the second
// XOR AES(IV || 3). Not authenticated: only a drop that the queue would make anyway may rest on
// them. False when the datagram is shorter or the stream has no key-stream context.
bool peek_headers(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key, const uint8_t* datagram, int length,
                  uint8_t* plain) {
  if (cipher == nullptr || length < CORE_VIDEO_ENCRYPTED_PREFIX + kPeekLength) {
    return false;
  }
  uint8_t counters[kPeekLength] = {};
  for (int block = 0; block < kPeekLength / CORE_AES_BLOCK_LENGTH; ++block) {
    uint8_t* counter = counters + block * CORE_AES_BLOCK_LENGTH;
    std::memcpy(counter, datagram + CORE_VIDEO_ENCRYPTED_OFFSET_IV, CORE_GCM_IV_LENGTH);
    base::store_be32(counter + CORE_GCM_IV_LENGTH, kFirstCounter + static_cast<uint32_t>(block));
  }
  uint8_t keyStream[kPeekLength];
  int keyStreamLength = 0;
  if (!core_cipher_encrypt(cipher, CORE_CIPHER_AES_ECB, 0, key, CORE_AES_KEY_LENGTH, nullptr, 0, nullptr, 0, counters,
                           kPeekLength, keyStream, &keyStreamLength) ||
      keyStreamLength != kPeekLength) {
    return false;
  }
  const uint8_t* cipherText = datagram + CORE_VIDEO_ENCRYPTED_PREFIX;
  for (int i = 0; i < kPeekLength; ++i) {
    plain[i] = cipherText[i] ^ keyStream[i];
  }
  return true;
}

// Whether the queue will certainly reject the datagram, judged before it is opened.
bool refused_unopened(CORE_RTP_VIDEO_QUEUE* queue, CORE_CIPHER_CONTEXT* headerCipher, const uint8_t* datagram,
                      int length) {
  const uint32_t frameIndex = base::load_le32(datagram + CORE_VIDEO_ENCRYPTED_OFFSET_FRAME_INDEX);
  if (frameIndex == 0) {
    return false;
  }
  if (frameIndex < core_rtp_video_queue_frame_index(queue)) {
    return core_rtp_video_queue_reject_behind(queue, frameIndex);
  }
  uint8_t headers[kPeekLength];
  return core_rtp_video_queue_between_blocks(queue, frameIndex) &&
         peek_headers(headerCipher, queue->connection.settings->inputKey, datagram, length, headers) &&
         core_rtp_video_queue_refuse_finished_block(queue, headers, length - CORE_VIDEO_ENCRYPTED_PREFIX);
}

// Opens one encrypted video datagram (IV, plain frame index, tag, ciphertext) into `plain`,
// which has room for maxPacketBytes + 16 bytes. The plain length, or -1 when it fails.
int decrypt_datagram(CORE_CIPHER_CONTEXT* cipher, const CORE_STREAM_SETTINGS& settings, const uint8_t* datagram,
                     int length, uint8_t* plain) {
  if (cipher == nullptr || length < CORE_VIDEO_ENCRYPTED_PREFIX) {
    return -1;
  }
  const int cipherLength = length - CORE_VIDEO_ENCRYPTED_PREFIX;
  if (cipherLength > core_video_shard_size(settings)) {
    return -1;
  }
  int plainLength = 0;
  if (!core_cipher_decrypt(cipher, CORE_CIPHER_AES_GCM, 0, settings.inputKey, CORE_AES_KEY_LENGTH,
                           datagram + CORE_VIDEO_ENCRYPTED_OFFSET_IV, CORE_GCM_IV_LENGTH,
                           datagram + CORE_VIDEO_ENCRYPTED_OFFSET_TAG, CORE_GCM_TAG_LENGTH,
                           datagram + CORE_VIDEO_ENCRYPTED_PREFIX, cipherLength, plain, &plainLength)) {
    return -1;
  }
  return plainLength;
}

}  // namespace

CORE_VIDEO_DATAGRAM core_video_receive_encrypted(CORE_RTP_VIDEO_QUEUE* queue, const CORE_VIDEO_CIPHERS& ciphers,
                                                 const uint8_t* datagram, int length, uint8_t* plain) {
  if (length < CORE_VIDEO_ENCRYPTED_PREFIX) {
    return CORE_VIDEO_DATAGRAM::undecryptable;
  }
  if (refused_unopened(queue, ciphers.header, datagram, length)) {
    return CORE_VIDEO_DATAGRAM::unopened;
  }
  const int plainLength = decrypt_datagram(ciphers.datagram, *queue->connection.settings, datagram, length, plain);
  if (plainLength < 0) {
    return CORE_VIDEO_DATAGRAM::undecryptable;
  }
  return core_video_queue_datagram(queue, plain, plainLength) == CORE_RTP_QUEUE_TAKEN ? CORE_VIDEO_DATAGRAM::taken
                                                                                      : CORE_VIDEO_DATAGRAM::refused;
}

int core_video_queue_datagram(CORE_RTP_VIDEO_QUEUE* queue, uint8_t* buffer, int length) {
  if (length >= CORE_RTP_HEADER_LENGTH) {
    core_rtp_header_to_little_endian(buffer);
  }
  return core_rtp_video_queue_add_packet(queue, buffer, length,
                                         core_video_packet_entry(buffer, *queue->connection.settings));
}
