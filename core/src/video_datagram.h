// One received video datagram on its way into the RTP video queue: opened (decrypted) only when
// the queue could still take it, then queued. The receive thread and the receive benchmark both
// go through it.
#pragma once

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

// One encrypted datagram of `length` bytes that arrived now: dropped unopened when its plain
// frame index is behind the queue, or when it is a late packet of a finished block of the current
// frame; otherwise decrypted into `plain` (a packet buffer of the stream's pool) and queued.
CORE_VIDEO_DATAGRAM core_video_receive_encrypted(const uint8_t* datagram, int length, uint8_t* plain);
