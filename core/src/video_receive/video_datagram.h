// One received video datagram on its way into the RTP video queue: opened (decrypted) only when
// the queue could still take it, then queued. The receive thread and the receive benchmark both
// go through it.
#pragma once

#include "queue_buffer_cipher.h"
#include "video_queue.h"

#include <cstdint>

// What became of a received datagram.
enum class CORE_VIDEO_DATAGRAM {
  taken,          // the queue owns the plain buffer now; the caller needs another
  refused,        // the queue rejected it; the caller reuses the plain buffer
  unopened,       // dropped before decryption: the queue would have rejected it
  undecryptable,  // the tag did not match or the datagram cannot be an encrypted one
};

// The stream's two cipher contexts: AES-GCM that opens whole datagrams, and AES of the key alone
// (ECB), for the key stream that reads a datagram's headers unopened.
struct CORE_VIDEO_CIPHERS {
  CORE_CIPHER_CONTEXT* datagram = nullptr;
  CORE_CIPHER_CONTEXT* header = nullptr;
};

// One encrypted datagram of `length` bytes that arrived now: dropped unopened when its plain
// frame index is behind `queue`, or when it is a late packet of a finished block of the current
// frame; otherwise decrypted with the connection's key into `plain` (a packet buffer of the
// queue's pool) and queued.
CORE_VIDEO_DATAGRAM core_video_receive_encrypted(CORE_RTP_VIDEO_QUEUE* queue, const CORE_VIDEO_CIPHERS& ciphers,
                                                 const uint8_t* datagram, int length, uint8_t* plain);

// Hands one received plain datagram (network byte order) in `buffer`, a packet buffer of the
// queue's pool, to `queue`. The same return as core_rtp_video_queue_add_packet. The datagram
// arrived now, by the queue's clock.
int core_video_queue_datagram(CORE_RTP_VIDEO_QUEUE* queue, uint8_t* buffer, int length);
