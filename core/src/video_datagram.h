// One received video datagram on its way into the RTP video queue: opened (decrypted) only when
// the queue could still take it, then queued. The receive thread and the receive benchmark both
// go through it.
#pragma once

#include "queue_buffer_cipher.h"

#include <cstdint>

// IV 12, plain frame index 4, tag 16: the bytes in front of an encrypted datagram's ciphertext.
#define CORE_VIDEO_ENCRYPTED_PREFIX 32

// What became of a received datagram.
enum class CORE_VIDEO_DATAGRAM {
  taken,          // the queue owns the plain buffer now; the caller needs another
  refused,        // the queue rejected it; the caller reuses the plain buffer
  unopened,       // dropped before decryption: the queue would have rejected it
  undecryptable,  // the tag did not match or the datagram cannot be an encrypted one
};

// Opens one encrypted video datagram (IV, plain frame index, tag, ciphertext) into `plain`,
// which has room for maxPacketBytes + 16 bytes. The plain length, or -1 when it fails.
int core_video_decrypt_datagram(CORE_CIPHER_CONTEXT* cipher, const uint8_t* datagram, int length, uint8_t* plain);

// One encrypted datagram of `length` bytes that arrived now: dropped unopened when its plain frame index is behind the
// queue, or when it is a late packet of a finished block of the current frame; otherwise decrypted into `plain` (a
// packet buffer of the stream's pool) and handed to the queue.
CORE_VIDEO_DATAGRAM core_video_receive_encrypted(const uint8_t* datagram, int length, uint8_t* plain);
