// The RTP video queue: FEC blocks, duplicate and stale packet rejection, Reed-Solomon recovery,
// speculative loss reports and in-order delivery of each frame to the depacketizer.
#include "video_queue.h"
#include "connection.h"
#include "video_depacketizer.h"
#include "video_feedback.h"
#include "video_packet.h"

#include <base/byte_order.h>

#include <core/reed_solomon.h>

#include <cstring>
#include <vector>

namespace {

// Media time without reordering after which speculative loss reports start again.
constexpr uint64_t kSpeculativeReentryUs = 300000000ull;

uint16_t seq_of(const CORE_VIDEO_PACKET_ENTRY* entry) {
  return core_rtp_sequence(entry->packet);
}

// The shard of a sequence number inside the current block.
uint32_t shard_of(const CORE_RTP_VIDEO_QUEUE* q, uint16_t seq) {
  return static_cast<uint16_t>(seq - q->blockBaseSeq);
}

// a is behind b in 16-bit serial arithmetic.
bool behind(uint32_t a, uint32_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

void append(CORE_VIDEO_PACKET_LIST* list, CORE_VIDEO_PACKET_ENTRY* entry) {
  entry->next = nullptr;
  entry->previous = list->tail;
  if (list->tail != nullptr) {
    list->tail->next = entry;
  } else {
    list->head = entry;
  }
  list->tail = entry;
  list->count++;
}

void unlink(CORE_VIDEO_PACKET_LIST* list, CORE_VIDEO_PACKET_ENTRY* entry) {
  if (entry->previous != nullptr) {
    entry->previous->next = entry->next;
  } else {
    list->head = entry->next;
  }
  if (entry->next != nullptr) {
    entry->next->previous = entry->previous;
  } else {
    list->tail = entry->previous;
  }
  entry->next = nullptr;
  entry->previous = nullptr;
  list->count--;
}

void fill_entry(CORE_VIDEO_PACKET_ENTRY* entry, uint8_t* packet, int length, bool isParity) {
  const uint32_t timestamp = core_rtp_timestamp(packet);
  entry->next = nullptr;
  entry->previous = nullptr;
  entry->packet = packet;
  entry->blockReceiveUs = 0;
  entry->receiveUs = 0;
  entry->presentationUs = core_rtp_timestamp_to_us(timestamp);
  entry->rtpTimestamp = timestamp;
  entry->length = length;
  entry->isParity = isParity ? 1 : 0;
}

void report_loss(CORE_RTP_VIDEO_QUEUE* q, uint32_t frame, bool speculative) {
  core_depacketizer_notify_frame_loss(q->depacketizer, frame, speculative);
}

void add_pending(CORE_RTP_VIDEO_QUEUE* q, CORE_VIDEO_PACKET_ENTRY* entry) {
  append(&q->pending, entry);
  q->pendingByShard[shard_of(q, seq_of(entry))] = entry;
}

// Gives back the block's packets; its shard index is empty again.
void clear_pending(CORE_RTP_VIDEO_QUEUE* q) {
  for (CORE_VIDEO_PACKET_ENTRY* p = q->pending.head; p != nullptr; p = p->next) {
    q->pendingByShard[shard_of(q, seq_of(p))] = nullptr;
  }
  core_rtp_video_queue_clear_list(q, &q->pending);
}

void free_both_lists(CORE_RTP_VIDEO_QUEUE* q) {
  clear_pending(q);
  core_rtp_video_queue_clear_list(q, &q->completed);
}

// The in-sequence test of a packet new to the block; false for a duplicate.
bool sequence_test(CORE_RTP_VIDEO_QUEUE* q, uint16_t seq, bool* outOfSequence) {
  *outOfSequence = false;
  if (q->inOrder && seq == static_cast<uint16_t>(q->nextContiguousSeq)) {
    q->nextContiguousSeq = static_cast<uint16_t>(q->nextContiguousSeq + 1);
    return true;
  }
  // Nothing pending reaches the highest sequence number seen, so a packet beyond it can be
  // neither a duplicate nor overtaken by an earlier arrival.
  if (q->pending.count == 0 || (!behind(seq, q->highestSeqReceived) && seq != q->highestSeqReceived)) {
    q->inOrder = 0;
    return true;
  }
  if (q->pendingByShard[shard_of(q, seq)] != nullptr) {
    return false;
  }
  // The packet with the highest sequence number is pending, and this one came after it.
  *outOfSequence = true;
  q->inOrder = 0;
  return true;
}

// Fewer packets than data shards: the block is incomplete. When the loss can no longer be
// repaired it is reported at once, as a speculative loss, where invalidation is in use.
bool block_short(CORE_RTP_VIDEO_QUEUE* q) {
  if (static_cast<uint32_t>(q->pending.count) >= q->dataShards) {
    return false;
  }
  // The queue's own fields first: they rule the report out for nearly every packet.
  if (!q->lossReported && q->oosDataSeen == 0 && q->missingPackets > q->parityShards && q->connection.rfiEnabled) {
    report_loss(q, q->currentFrame, true);
    q->lossReported = 1;
  }
  return true;
}

int abandon_block(CORE_RTP_VIDEO_QUEUE* q, uint32_t frameIndex, bool* rejected);
int start_block(CORE_RTP_VIDEO_QUEUE* q, uint8_t* packet, int length, CORE_VIDEO_PACKET_ENTRY* entry,
                uint32_t frameIndex, int block);
int add_to_block(CORE_RTP_VIDEO_QUEUE* q, uint8_t* packet, int length, CORE_VIDEO_PACKET_ENTRY* entry);

// A packet of a later block arrived while the current block still lacks shards, so the current
// block can never be repaired: report its FEC status and log it. When the new packet belongs to
// the same frame, the whole frame is lost with it; the frame is dropped and reported once so the
// host sends a reference-frame invalidation or key frame, and the packet is rejected.
int abandon_block(CORE_RTP_VIDEO_QUEUE* q, uint32_t frameIndex, bool* rejected) {
  core_rtp_video_queue_report_fec_status(q);
  *rejected = false;
  if (q->lastBlock != 0) {
    core_log("Unrecoverable frame %d (block %d of %d): %d+%d=%d received < %d needed\n",
             static_cast<int>(q->currentFrame), q->currentBlock + 1, q->lastBlock + 1,
             static_cast<int>(q->dataReceived), static_cast<int>(q->parityReceived), q->pending.count,
             static_cast<int>(q->dataShards));
    if (frameIndex == q->currentFrame) {
      free_both_lists(q);
      if (!q->lossReported) {
        report_loss(q, q->currentFrame, false);
      }
      q->currentFrame++;
      q->currentBlock = 0;
      q->lossReported = 0;
      *rejected = true;
      return CORE_RTP_QUEUE_REJECTED;
    }
  } else {
    core_log("Unrecoverable frame %d: %d+%d=%d received < %d needed\n", static_cast<int>(q->currentFrame),
             static_cast<int>(q->dataReceived), static_cast<int>(q->parityReceived), q->pending.count,
             static_cast<int>(q->dataShards));
  }
  return 0;
}

// The packet is the first one seen of a block. A block number other than the next expected one
// means whole blocks were lost, which no parity can repair, so the frame is dropped and reported.
// Otherwise the block's shard counts and sequence range are read from the packet's FEC field and
// a skipped frame is reported as lost before the packet is added.
int start_block(CORE_RTP_VIDEO_QUEUE* q, uint8_t* packet, int length, CORE_VIDEO_PACKET_ENTRY* entry,
                uint32_t frameIndex, int block) {
  const int h = core_rtp_header_length(packet, length);
  const uint8_t* header = packet + h;
  const int expected = frameIndex == q->currentFrame ? q->currentBlock : 0;
  if (block != expected) {
    core_rtp_video_queue_report_fec_status(q);
    core_log("Unrecoverable frame %d: lost FEC blocks %d to %d\n", static_cast<int>(frameIndex), expected + 1, block);
    free_both_lists(q);
    if (!q->lossReported) {
      report_loss(q, frameIndex, false);
    }
    q->currentFrame = frameIndex + 1;
    q->currentBlock = 0;
    q->lossReported = 0;
    return CORE_RTP_QUEUE_REJECTED;
  }

  clear_pending(q);
  if (frameIndex != q->currentFrame) {
    core_rtp_video_queue_clear_list(q, &q->completed);
    if (!(frameIndex == q->currentFrame + 1 && q->lossReported)) {
      report_loss(q, frameIndex - 1, false);
    }
  }

  q->currentFrame = frameIndex;
  q->followingStream = 0;
  q->feedback->updateConnectionStatus(frameIndex);
  q->blockReceiveUs = q->clock->now_us();

  const uint32_t fecInfo = base::load_le32(header + CORE_VIDEO_OFFSET_FEC_INFO);
  const uint32_t shardIndex = core_fec_info_shard_index(fecInfo);
  const uint16_t seq = core_rtp_sequence(packet);
  q->blockBaseSeq = static_cast<uint16_t>(seq - shardIndex);
  q->nextContiguousSeq = q->blockBaseSeq;
  q->dataShards = core_fec_info_data_shards(fecInfo);
  q->fecPercentage = core_fec_info_percentage(fecInfo);
  q->parityShards = core_fec_parity_shards(q->dataShards, q->fecPercentage);
  q->firstParitySeq = static_cast<uint16_t>(q->blockBaseSeq + q->dataShards);
  q->blockLastSeq = static_cast<uint16_t>(q->blockBaseSeq + q->dataShards + q->parityShards - 1);
  q->dataReceived = 0;
  q->parityReceived = 0;
  q->highestSeqReceived = 0;
  q->missingPackets = 0;
  q->inOrder = 1;
  q->lossReported = 0;
  q->currentBlock = static_cast<uint8_t>(block);
  q->lastBlock = static_cast<uint8_t>(core_video_last_fec_block(header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS]));
  return add_to_block(q, packet, length, entry);
}

// The packet belongs to the current block: it is kept (data or parity) until the block is whole
// or can be rebuilt; packets past the block's last sequence number are rejected.
int add_to_block(CORE_RTP_VIDEO_QUEUE* q, uint8_t* packet, int length, CORE_VIDEO_PACKET_ENTRY* entry) {
  const uint16_t seq = core_rtp_sequence(packet);
  if (behind(q->blockLastSeq, seq)) {
    return CORE_RTP_QUEUE_REJECTED;
  }
  const bool isParity = !behind(seq, q->firstParitySeq);
  const bool firstOfBlock = q->pending.count == 0;

  bool outOfSequence = false;
  if (!sequence_test(q, seq, &outOfSequence)) {
    return CORE_RTP_QUEUE_REJECTED;
  }

  fill_entry(entry, packet, length, isParity);

  if (outOfSequence) {
    q->lastOosPresentationUs = entry->presentationUs;
    if (q->oosDataSeen == 0) {
      core_log("Leaving speculative RFI mode after OOS video data at frame %u\n", q->currentFrame);
      q->oosDataSeen = 1;
    }
  } else if (q->oosDataSeen && entry->presentationUs > q->lastOosPresentationUs + kSpeculativeReentryUs) {
    core_log("Entering speculative RFI mode after sequenced video data at frame %u\n", q->currentFrame);
    q->oosDataSeen = 0;
  }

  add_pending(q, entry);

  if (firstOfBlock) {
    q->missingPackets += static_cast<uint16_t>(seq - q->blockBaseSeq);
    q->highestSeqReceived = seq;
  } else if (behind(q->highestSeqReceived, seq)) {
    q->missingPackets += static_cast<uint16_t>(seq - q->highestSeqReceived - 1);
    q->highestSeqReceived = seq;
  } else if (q->missingPackets > 0) {
    q->missingPackets--;
  }

  if (isParity) {
    q->parityReceived++;
  } else {
    q->dataReceived++;
  }

  // Most packets leave the block short of its data count: that test comes first, without the
  // frame of the whole recovery.
  if (block_short(q) || !core_rtp_video_queue_reconstruct(q)) {
    return CORE_RTP_QUEUE_TAKEN;
  }
  // The packet that completed the block arrived now: the clock is read once for the block's end
  // rather than for every packet, and no packet of the block came later.
  q->blockCompleteUs = q->clock->now_us();
  core_rtp_video_queue_stage_block(q);
  if (q->currentBlock < q->lastBlock) {
    q->currentBlock++;
    return CORE_RTP_QUEUE_TAKEN;
  }
  core_rtp_video_queue_deliver(q);
  q->currentFrame++;
  q->currentBlock = 0;
  return CORE_RTP_QUEUE_TAKEN;
}

// Turns a rebuilt data shard into a packet of the block; false when its flags show it corrupt.
bool adopt_rebuilt(CORE_RTP_VIDEO_QUEUE* q, uint8_t* buffer, uint32_t index, const uint8_t* model) {
  const uint16_t seq = static_cast<uint16_t>(q->blockBaseSeq + index);
  buffer[0] = model[0];
  core_rtp_set_sequence(buffer, seq);
  core_rtp_set_timestamp(buffer, core_rtp_timestamp(model));
  core_rtp_set_ssrc(buffer, core_rtp_ssrc(model));
  const int h = core_rtp_header_length(buffer, core_video_shard_size(*q->connection.settings));
  uint8_t* header = buffer + h;
  base::store_le32(header + CORE_VIDEO_OFFSET_FRAME_INDEX, q->currentFrame);
  header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS] = core_video_multi_fec_blocks(q->currentBlock, q->lastBlock);
  const uint8_t flags = header[CORE_VIDEO_OFFSET_FLAGS];
  bool valid = flags < 8;
  if (index == 0) valid = valid && (flags & CORE_VIDEO_FLAG_SOF) != 0;
  if (index == q->dataShards - 1) valid = valid && (flags & CORE_VIDEO_FLAG_EOF) != 0;
  if (index > 0 && index < q->dataShards - 1) valid = valid && (flags & CORE_VIDEO_FLAG_PICTURE_DATA) != 0;
  if (!valid) {
    core_log("FEC recovery returned corrupt packet %d (frame %d)", static_cast<int>(seq),
             static_cast<int>(q->currentFrame));
    return false;
  }
  bool outOfSequence = false;
  sequence_test(q, seq, &outOfSequence);
  CORE_VIDEO_PACKET_ENTRY* entry = core_video_packet_entry(buffer, *q->connection.settings);
  fill_entry(entry, buffer, h + q->connection.settings->maxPacketBytes, false);
  add_pending(q, entry);
  return true;
}

}  // namespace

void core_rtp_video_queue_init(CORE_RTP_VIDEO_QUEUE* queue, const base::Clock& clock) {
  const CORE_VIDEO_CONNECTION connection = queue->connection;
  CORE_BUFFER_POOL* const packetPool = queue->packetPool;
  CORE_VIDEO_FEEDBACK* const feedback = queue->feedback;
  CORE_DEPACKETIZER* const depacketizer = queue->depacketizer;
  *queue = CORE_RTP_VIDEO_QUEUE{};
  queue->connection = connection;
  queue->packetPool = packetPool;
  queue->feedback = feedback;
  queue->depacketizer = depacketizer;
  queue->clock = &clock;
  queue->currentFrame = 1;
  queue->multiFecCapable = core_version_at_least(connection.version, 7, 1, 431) ? 1 : 0;
}

void core_rtp_video_queue_clear_list(CORE_RTP_VIDEO_QUEUE* queue, CORE_VIDEO_PACKET_LIST* list) {
  CORE_VIDEO_PACKET_ENTRY* entry = list->head;
  while (entry != nullptr) {
    CORE_VIDEO_PACKET_ENTRY* next = entry->next;
    queue->packetPool->release(entry->packet);
    entry = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}

void core_rtp_video_queue_cleanup(CORE_RTP_VIDEO_QUEUE* queue) {
  free_both_lists(queue);
  queue->codecs.clear();
}

uint32_t core_rtp_video_queue_frame_index(const CORE_RTP_VIDEO_QUEUE* queue) {
  return queue->currentFrame;
}

// Late packets of the frames just finished (parity nobody needed, duplicates) come from one or
// two frames; a run whose frames keep advancing is the stream itself, which the queue lost.
// The run is measured from its earliest frame, not from its first packet: a bad packet that
// opened the run with a frame far ahead would otherwise keep the stream's own frames from ever
// spanning the run, and with them still behind, none would pass to end it.
bool core_rtp_video_queue_reject_behind(CORE_RTP_VIDEO_QUEUE* q, uint32_t frameIndex) {
  if (q->behindRun == 0 || static_cast<int32_t>(frameIndex - q->behindRunFirstFrame) < 0) {
    q->behindRunFirstFrame = frameIndex;
  }
  q->behindRun++;
  if (q->behindRun < CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES ||
      static_cast<int32_t>(frameIndex - q->behindRunFirstFrame) < CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES) {
    return true;
  }
  core_log("Video packets keep arriving behind frame %u: following the stream from frame %u\n", q->currentFrame,
           frameIndex);
  free_both_lists(q);
  q->currentFrame = frameIndex;
  q->currentBlock = 0;
  q->lossReported = 0;
  q->followingStream = 1;
  q->behindRun = 0;
  return false;
}

bool core_rtp_video_queue_between_blocks(const CORE_RTP_VIDEO_QUEUE* q, uint32_t frameIndex) {
  return frameIndex == q->currentFrame && q->currentBlock > 0 && q->pending.count == 0;
}

// The tests of core_rtp_video_queue_add_packet up to the block number, for the one outcome
// in which a packet of the current frame that is not behind in sequence is rejected.
bool core_rtp_video_queue_refuse_finished_block(CORE_RTP_VIDEO_QUEUE* q, const uint8_t* packet, int length) {
  const int h = core_rtp_header_length(packet, length);
  if (length < h + CORE_VIDEO_HEADER_LENGTH || length > core_video_shard_size(*q->connection.settings) ||
      !q->multiFecCapable) {
    return false;
  }
  const uint16_t seq = base::load_be16(packet + CORE_RTP_OFFSET_SEQUENCE);
  const uint8_t* header = packet + h;
  if ((!q->followingStream && behind(seq, q->nextContiguousSeq)) ||
      base::load_le32(header + CORE_VIDEO_OFFSET_FRAME_INDEX) != q->currentFrame ||
      core_video_fec_block(header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS]) >= q->currentBlock) {
    return false;
  }
  q->behindRun = 0;
  return true;
}

int core_rtp_video_queue_add_packet(CORE_RTP_VIDEO_QUEUE* q, uint8_t* packet, int length,
                                    CORE_VIDEO_PACKET_ENTRY* entry) {
  // Too short to be a video packet (this test comes first so that no field is read past the
  // datagram). Longer datagrams than the receive size cannot come from the socket; refusing
  // them keeps recovery inside each buffer's shard room.
  const int h = core_rtp_header_length(packet, length);
  if (length < h + CORE_VIDEO_HEADER_LENGTH || length > core_video_shard_size(*q->connection.settings)) {
    return CORE_RTP_QUEUE_REJECTED;
  }
  const uint16_t seq = core_rtp_sequence(packet);
  uint8_t* header = packet + h;
  const uint32_t frameIndex = base::load_le32(header + CORE_VIDEO_OFFSET_FRAME_INDEX);
  if (!q->followingStream && behind(seq, q->nextContiguousSeq) && core_rtp_video_queue_reject_behind(q, frameIndex)) {
    return CORE_RTP_QUEUE_REJECTED;
  }
  if (!q->multiFecCapable) {
    header[CORE_VIDEO_OFFSET_MULTI_FEC_FLAGS] = CORE_VIDEO_MULTI_FEC_FLAGS_SINGLE;
    header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS] = 0;
  }
  if (behind(frameIndex & 0xFFFF, q->currentFrame & 0xFFFF) && core_rtp_video_queue_reject_behind(q, frameIndex)) {
    return CORE_RTP_QUEUE_REJECTED;
  }
  q->behindRun = 0;
  const int block = core_video_fec_block(header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS]);

  if (frameIndex == q->currentFrame) {
    if (block < q->currentBlock) {
      return CORE_RTP_QUEUE_REJECTED;
    }
    if (q->pending.count == 0) {
      return start_block(q, packet, length, entry, frameIndex, block);
    }
    if (block == q->currentBlock) {
      return add_to_block(q, packet, length, entry);
    }
  } else if (q->pending.count == 0) {
    return start_block(q, packet, length, entry, frameIndex, block);
  }
  bool rejected = false;
  int rc = abandon_block(q, frameIndex, &rejected);
  if (rejected) {
    return rc;
  }
  return start_block(q, packet, length, entry, frameIndex, block);
}

bool core_rtp_video_queue_reconstruct(CORE_RTP_VIDEO_QUEUE* q) {
  if (q->pending.head == nullptr) {
    return false;
  }
  if (block_short(q)) {
    return false;
  }
  if (q->lossReported && q->oosDataSeen == 0) {
    q->oosDataSeen = 1;
    q->lastOosPresentationUs = q->pending.head->presentationUs;
    core_log("Leaving speculative RFI mode due to incorrect loss prediction of frame %u\n", q->currentFrame);
  }
  if (q->dataReceived == q->dataShards) {
    return true;
  }
  if (q->connection.version->major <= 4) {
    core_log("FEC recovery not supported on Gen %d servers\n", q->connection.version->major);
    return false;
  }

  // The codec first: it refuses shard counts that the code cannot carry, before any table is
  // sized from the block's fields.
  CORE_RS_CODEC* codec =
      q->codecs.codec_for(static_cast<int32_t>(q->dataShards), static_cast<int32_t>(q->parityShards));
  if (codec == nullptr) {
    return false;
  }
  const uint32_t n = q->dataShards + q->parityShards;
  const int shardSize = core_video_shard_size(*q->connection.settings);
  uint8_t* shardTable[256];
  uint8_t missing[256];
  for (uint32_t i = 0; i < n; ++i) {
    const CORE_VIDEO_PACKET_ENTRY* p = q->pendingByShard[i];
    missing[i] = p == nullptr ? 1 : 0;
    shardTable[i] = p == nullptr ? nullptr : p->packet;
    if (p != nullptr && p->length < shardSize) {
      std::memset(p->packet + p->length, 0, static_cast<size_t>(shardSize - p->length));
    }
  }
  // Only missing data shards are rebuilt; a missing parity shard needs no buffer.
  bool allocated = true;
  for (uint32_t i = 0; i < q->dataShards; ++i) {
    if (missing[i]) {
      shardTable[i] = q->packetPool->acquire();
      allocated = allocated && shardTable[i] != nullptr;
    }
  }
  bool complete = false;
  if (allocated) {
    const int rc = core_rs_reconstruct(codec, shardTable, missing, static_cast<int32_t>(n), shardSize);
    core_rtp_video_queue_report_fec_status(q);
    if (rc == 0) {
      const uint8_t* model = q->pending.head->packet;
      complete = true;
      for (uint32_t i = 0; i < q->dataShards; ++i) {
        if (!missing[i]) continue;
        if (complete && adopt_rebuilt(q, shardTable[i], i, model)) {
          shardTable[i] = nullptr;
          continue;
        }
        complete = false;
      }
    }
  }
  for (uint32_t i = 0; i < q->dataShards; ++i) {
    if (missing[i]) {
      q->packetPool->release(shardTable[i]);
    }
  }
  return complete;
}

void core_rtp_video_queue_fec_status(const CORE_RTP_VIDEO_QUEUE* q, uint8_t* out) {
  CORE_FRAME_FEC_STATUS status{};
  status.currentFrame = q->currentFrame;
  status.highestSeqReceived = static_cast<uint16_t>(q->highestSeqReceived);
  status.nextContiguousSeq = static_cast<uint16_t>(q->nextContiguousSeq);
  status.missingPackets = static_cast<uint16_t>(q->missingPackets);
  status.dataShards = static_cast<uint16_t>(q->dataShards);
  status.parityShards = static_cast<uint16_t>(q->parityShards);
  status.dataReceived = static_cast<uint16_t>(q->dataReceived);
  status.parityReceived = static_cast<uint16_t>(q->parityReceived);
  status.fecPercentage = static_cast<uint8_t>(q->fecPercentage);
  status.currentBlock = q->currentBlock;
  status.blockCount = static_cast<uint8_t>(q->lastBlock + 1);
  core_control_build_frame_fec_status(out, status);
}

void core_rtp_video_queue_report_fec_status(const CORE_RTP_VIDEO_QUEUE* q) {
  uint8_t status[CORE_FRAME_FEC_STATUS_LENGTH];
  core_rtp_video_queue_fec_status(q, status);
  q->feedback->queueFrameFecStatus(status);
}

// Data shards join the frame in sequence order and parity is given back; the shard index holds
// every pending packet, data below the block's data count and parity from it on.
void core_rtp_video_queue_stage_block(CORE_RTP_VIDEO_QUEUE* q) {
  const uint32_t n = q->dataShards + q->parityShards;
  for (uint32_t i = 0; i < n; ++i) {
    CORE_VIDEO_PACKET_ENTRY* p = q->pendingByShard[i];
    if (p == nullptr) {
      continue;
    }
    q->pendingByShard[i] = nullptr;
    if (p->isParity) {
      q->packetPool->release(p->packet);
      continue;
    }
    p->blockReceiveUs = q->blockReceiveUs;
    p->receiveUs = q->blockCompleteUs;
    append(&q->completed, p);
  }
  q->pending = CORE_VIDEO_PACKET_LIST{};
}

void core_rtp_video_queue_deliver(CORE_RTP_VIDEO_QUEUE* q) {
  while (q->completed.head != nullptr) {
    CORE_VIDEO_PACKET_ENTRY* entry = q->completed.head;
    unlink(&q->completed, entry);
    core_depacketizer_process_packet(q->depacketizer, entry);
  }
}
