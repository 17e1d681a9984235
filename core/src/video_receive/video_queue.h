// The RTP video queue: groups video datagrams into FEC blocks, rejects duplicates and stale
// packets, rebuilds missing data packets with Reed-Solomon and hands each finished frame's
// data packets to the depacketizer in sequence order.
#pragma once

#include "buffer_pool.h"
#include "rs_codec_cache.h"
#include "video_connection.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_packet.h"

#include <base/clock.h>

#include <cstdint>

struct CORE_VIDEO_PACKET_LIST {
  CORE_VIDEO_PACKET_ENTRY* head;
  CORE_VIDEO_PACKET_ENTRY* tail;
  int32_t count;
};

// The most shards a block's FEC field can name: 10 bits of data shards and a parity percentage
// of up to 255.
#define CORE_RTP_QUEUE_MAX_BLOCK_SHARDS (1023 + (1023 * 255 + 99) / 100)

struct CORE_RTP_VIDEO_QUEUE {
  // Bound once by the owner and kept by init: the connection's facts, the pool of the stream's
  // packet buffers, the requests to the control stream and the depacketizer that takes each
  // finished frame's data packets.
  CORE_VIDEO_CONNECTION connection;
  CORE_BUFFER_POOL* packetPool;
  CORE_VIDEO_FEEDBACK* feedback;
  CORE_DEPACKETIZER* depacketizer;
  CORE_VIDEO_PACKET_LIST pending;    // packets of the current FEC block, in arrival order
  CORE_VIDEO_PACKET_LIST completed;  // data packets of the current frame's finished blocks, in order
  const base::Clock* clock;          // stamps each block's first arrival and its completion
  uint64_t blockReceiveUs;
  uint64_t blockCompleteUs;
  uint32_t blockBaseSeq;
  uint16_t blockLastSeq;
  uint16_t firstParitySeq;
  uint32_t dataShards;
  uint32_t parityShards;
  uint32_t dataReceived;
  uint32_t parityReceived;
  uint32_t highestSeqReceived;
  uint32_t fecPercentage;
  uint32_t nextContiguousSeq;
  uint32_t missingPackets;
  uint8_t inOrder;
  uint8_t lossReported;
  uint32_t currentFrame;
  uint8_t multiFecCapable;
  uint8_t currentBlock;
  uint8_t lastBlock;
  uint64_t lastOosPresentationUs;
  uint8_t oosDataSeen;
  // Packets rejected one after another as behind the queue (their sequence number or frame),
  // with no packet inside the window between them: how many, and the frame of the first.
  uint32_t behindRun;
  uint32_t behindRunFirstFrame;
  // The queue moved back to follow the stream: sequence numbers are not judged until the next
  // block starts and sets them.
  uint8_t followingStream;
  // The codecs of the block shapes repaired so far.
  CORE_RS_CODEC_CACHE codecs;
  // The pending packets by shard (sequence number less the block's first); null where none came.
  // Every pending packet lies inside its block, so the duplicate test, the repair and the staging
  // find a shard here without walking the list.
  CORE_VIDEO_PACKET_ENTRY* pendingByShard[CORE_RTP_QUEUE_MAX_BLOCK_SHARDS];
};

// A run of packets behind the queue that spans this many frames (and at least as many packets)
// means the queue, not the stream, is off: its frame or sequence number was pushed ahead by one
// bad datagram, or by an outage longer than the 16-bit frame window.
#define CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES 16

#define CORE_RTP_QUEUE_TAKEN 0
#define CORE_RTP_QUEUE_REJECTED 1

// The queue reads `clock` (production: core_clock()) for the arrival time of each block.
void core_rtp_video_queue_init(CORE_RTP_VIDEO_QUEUE* queue, const base::Clock& clock);
void core_rtp_video_queue_cleanup(CORE_RTP_VIDEO_QUEUE* queue);
// Gives the list's packet buffers back to the queue's pool.
void core_rtp_video_queue_clear_list(CORE_RTP_VIDEO_QUEUE* queue, CORE_VIDEO_PACKET_LIST* list);
uint32_t core_rtp_video_queue_frame_index(const CORE_RTP_VIDEO_QUEUE* queue);
// A packet of `frameIndex` found behind the queue. True: it stays rejected. False: so many came
// behind it that the queue now follows the stream from `frameIndex`, and the packet is to be
// judged again (it is no longer behind). The receive thread asks it for the encrypted datagrams
// that it would drop before decrypting, so that they count as well.
bool core_rtp_video_queue_reject_behind(CORE_RTP_VIDEO_QUEUE* queue, uint32_t frameIndex);
// True between two blocks of `frameIndex`, the current frame: a block of it is finished and
// nothing of the next one has come. Late packets of the finished blocks (parity that the repair
// did not need) arrive then, and the receive thread reads their headers before opening them.
bool core_rtp_video_queue_between_blocks(const CORE_RTP_VIDEO_QUEUE* queue, uint32_t frameIndex);
// `packet` (its first 32 bytes in network byte order, not yet authenticated) of `length` bytes:
// true when adding it would reject it as a packet of a finished block of the current frame, and
// then its one effect on the queue, the end of a run of packets behind, is applied. False leaves
// the queue as it was, for the packet to be opened and added.
bool core_rtp_video_queue_refuse_finished_block(CORE_RTP_VIDEO_QUEUE* queue, const uint8_t* packet, int length);
// `packet` points at the RTP header (its fields already little-endian), `entry` at the entry
// storage inside the same buffer. 0: the queue owns the buffer now; 1: rejected, the caller keeps it.
// The packet arrived now: the queue reads its clock when the packet starts a block or completes
// one, and for no other packet.
int core_rtp_video_queue_add_packet(CORE_RTP_VIDEO_QUEUE* queue, uint8_t* packet, int length,
                                    CORE_VIDEO_PACKET_ENTRY* entry);

// Steps of the queue, each its own function.
bool core_rtp_video_queue_reconstruct(CORE_RTP_VIDEO_QUEUE* queue);
void core_rtp_video_queue_report_fec_status(const CORE_RTP_VIDEO_QUEUE* queue);
void core_rtp_video_queue_stage_block(CORE_RTP_VIDEO_QUEUE* queue);
void core_rtp_video_queue_deliver(CORE_RTP_VIDEO_QUEUE* queue);

// The frame FEC status message of the queue's current state.
void core_rtp_video_queue_fec_status(const CORE_RTP_VIDEO_QUEUE* queue, uint8_t out[CORE_FRAME_FEC_STATUS_LENGTH]);
