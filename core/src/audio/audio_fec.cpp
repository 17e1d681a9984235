// The audio stream's FEC and reordering queue: blocks of four data packets with two parity
// shards, rebuilt with the Reed-Solomon codec and handed out in sequence order.
#include "audio_fec.h"
#include "connection.h"
#include "core_clock.h"
#include "video_packet.h"

#include <base/byte_order.h>

#include <core/reed_solomon.h>

#include <cstring>

namespace {

constexpr int kData = CORE_AUDIO_DATA_SHARDS;
constexpr int kTotal = CORE_AUDIO_TOTAL_SHARDS;
constexpr int kRtpHeader = CORE_RTP_HEADER_LENGTH;
constexpr int kFecPrefix = CORE_RTP_HEADER_LENGTH + CORE_AUDIO_FEC_HEADER_LENGTH;

// The host's parity rows, used in place of the codec's own: row i, column j multiplies data
// shard j into parity shard i.
const uint8_t kHostParityRows[CORE_AUDIO_FEC_SHARDS * kData] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};

const char* const kFecDisabledText =
    "Audio FEC has been disabled due to an incompatibility with your host's old software!\n";

bool seq_before(uint16_t a, uint16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

int packet_duration_ms(const CORE_RTP_AUDIO_QUEUE* q) {
  const int duration = q->packetDurationMs != nullptr ? *q->packetDurationMs : 0;
  return duration > 0 ? duration : 5;
}

// Four data slots of shardSize + 12 bytes, then two parity slots of shardSize bytes, in the
// block's storage.
void shape_block(CORE_AUDIO_FEC_BLOCK* block, uint16_t shardSize) {
  block->storage.resize(kData * (static_cast<size_t>(shardSize) + kRtpHeader) +
                        (kTotal - kData) * static_cast<size_t>(shardSize));
  uint8_t* at = block->storage.data();
  for (int i = 0; i < kTotal; ++i) {
    block->slots[i] = at;
    at += shardSize + (i < kData ? kRtpHeader : 0);
  }
  block->shardSize = shardSize;
}

// A released block when the cache holds one (reshaped when its shard size differs), else a
// new one.
CORE_AUDIO_FEC_BLOCK* take_block(CORE_RTP_AUDIO_QUEUE* q, uint16_t shardSize) {
  CORE_AUDIO_FEC_BLOCK* block = q->cache;
  if (block != nullptr) {
    q->cache = block->next;
    q->cacheCount--;
  } else {
    q->blocks.push_back(std::make_unique<CORE_AUDIO_FEC_BLOCK>());
    block = q->blocks.back().get();
  }
  if (block->shardSize != shardSize || block->storage.empty()) {
    shape_block(block, shardSize);
  }
  return block;
}

// Frees a block that is on neither the list nor the cache.
void drop_block(CORE_RTP_AUDIO_QUEUE* q, CORE_AUDIO_FEC_BLOCK* block) {
  for (auto it = q->blocks.begin(); it != q->blocks.end(); ++it) {
    if (it->get() == block) {
      q->blocks.erase(it);
      return;
    }
  }
}

CORE_AUDIO_FEC_BLOCK* find_block(CORE_RTP_AUDIO_QUEUE* q, uint16_t base) {
  for (CORE_AUDIO_FEC_BLOCK* b = q->blockHead; b != nullptr; b = b->next) {
    if (b->baseSequence == base) {
      return b;
    }
  }
  return nullptr;
}

// Keeps the list in base order, oldest first.
void insert_block(CORE_RTP_AUDIO_QUEUE* q, CORE_AUDIO_FEC_BLOCK* block) {
  CORE_AUDIO_FEC_BLOCK* after = q->blockTail;
  while (after != nullptr && seq_before(block->baseSequence, after->baseSequence)) {
    after = after->previous;
  }
  block->previous = after;
  block->next = after != nullptr ? after->next : q->blockHead;
  if (block->next != nullptr) {
    block->next->previous = block;
  } else {
    q->blockTail = block;
  }
  if (after != nullptr) {
    after->next = block;
  } else {
    q->blockHead = block;
  }
}

void disable_fec(CORE_RTP_AUDIO_QUEUE* q) {
  core_log("%s", kFecDisabledText);
  q->fecDisabled = true;
}

// Rebuilds the missing data packets of a block that holds at least four shards.
void try_complete(CORE_RTP_AUDIO_QUEUE* q, CORE_AUDIO_FEC_BLOCK* block) {
  if (block->complete || block->dataReceived + block->fecReceived < kData) {
    return;
  }
  if (block->dataReceived == kData) {
    block->complete = true;
    return;
  }
  uint8_t* shards[kTotal];
  uint8_t marks[kTotal];
  for (int i = 0; i < kTotal; ++i) {
    shards[i] = block->slots[i] + (i < kData ? kRtpHeader : 0);
    marks[i] = block->missing[i];
  }
  if (core_rs_reconstruct(q->codec.get(), shards, marks, kTotal, block->shardSize) != 0) {
    return;
  }
  const uint32_t duration = static_cast<uint32_t>(packet_duration_ms(q));
  for (int i = 0; i < kData; ++i) {
    if (!block->missing[i]) {
      continue;
    }
    uint8_t* packet = block->slots[i];
    packet[0] = CORE_RTP_VERSION_2;
    packet[CORE_RTP_OFFSET_PAYLOAD_TYPE] = block->payloadType;
    core_rtp_set_sequence(packet, static_cast<uint16_t>(block->baseSequence + i));
    core_rtp_set_timestamp(packet, block->baseTimestamp + static_cast<uint32_t>(i) * duration);
    core_rtp_set_ssrc(packet, block->ssrc);
    block->missing[i] = 0;
  }
  block->complete = true;
}

bool head_ready(const CORE_RTP_AUDIO_QUEUE* q) {
  const CORE_AUDIO_FEC_BLOCK* head = q->blockHead;
  if (head->unrecoverable) {
    return true;
  }
  const uint8_t index = head->nextDataIndex;
  return index < kData && !head->missing[index] && static_cast<uint16_t>(head->baseSequence + index) == q->nextSequence;
}

// Drops head blocks that have nothing left to hand out.
void release_finished_heads(CORE_RTP_AUDIO_QUEUE* q) {
  while (q->blockHead != nullptr && q->blockHead->nextDataIndex >= kData) {
    core_rtp_audio_queue_free_head(q);
  }
}

int delivery_check(CORE_RTP_AUDIO_QUEUE* q, uint64_t now) {
  release_finished_heads(q);
  CORE_AUDIO_FEC_BLOCK* head = q->blockHead;
  if (head == nullptr) {
    return CORE_AUDIO_QUEUE_NONE;
  }
  if (head_ready(q)) {
    return CORE_AUDIO_QUEUE_READY;
  }
  if (seq_before(q->nextSequence, head->baseSequence)) {
    q->nextSequence = head->baseSequence;
    q->nextBlockBase = head->baseSequence;
    return head_ready(q) ? CORE_AUDIO_QUEUE_READY : CORE_AUDIO_QUEUE_NONE;
  }
  if (head == q->blockTail) {
    return CORE_AUDIO_QUEUE_NONE;
  }
  // A later block has begun: wait a little for the head's missing packets unless the queue
  // is in fast recovery mode.
  const uint64_t age = now > head->createdUs ? now - head->createdUs : 0;
  const uint64_t patience = 4ull * static_cast<uint64_t>(packet_duration_ms(q)) + 10000ull;
  if (!q->receivedOosData || age > patience) {
    const unsigned received = static_cast<unsigned>(head->dataReceived) + head->fecReceived;
    core_log("Unable to recover audio data block %u to %u (%u+%u=%u received < %u needed)\n",
             static_cast<unsigned>(head->baseSequence),
             static_cast<unsigned>(static_cast<uint16_t>(head->baseSequence + kData - 1)),
             static_cast<unsigned>(head->dataReceived), static_cast<unsigned>(head->fecReceived), received,
             static_cast<unsigned>(kData));
    head->unrecoverable = true;
    return CORE_AUDIO_QUEUE_READY;
  }
  return CORE_AUDIO_QUEUE_NONE;
}

}  // namespace

void core_rtp_audio_queue_init(CORE_RTP_AUDIO_QUEUE* q, const CORE_HOST_VERSION* version,
                               const int32_t* packetDurationMs) {
  *q = CORE_RTP_AUDIO_QUEUE{};
  q->packetDurationMs = packetDurationMs;
  if (!core_version_at_least(version, 7, 1, 415)) {
    core_log("Audio FEC has been disabled due to an incompatibility with your host's old software.\n");
    core_log("Audio quality may suffer on unreliable network connections due to lack of FEC!\n");
    q->fecDisabled = true;
  }
  q->synchronizing = true;
  q->codec.reset(core_rs_create(kData, CORE_AUDIO_FEC_SHARDS));
  if (q->codec != nullptr) {
    std::memcpy(q->codec->parityRows, kHostParityRows, sizeof(kHostParityRows));
  }
}

void core_rtp_audio_queue_cleanup(CORE_RTP_AUDIO_QUEUE* q) {
  q->blockHead = nullptr;
  q->blockTail = nullptr;
  q->cache = nullptr;
  q->cacheCount = 0;
  q->blocks.clear();
  q->codec.reset();
}

int core_rtp_audio_queue_add_packet(CORE_RTP_AUDIO_QUEUE* q, const uint8_t* packet, int length) {
  return core_rtp_audio_queue_add_packet_at(q, packet, length, core_clock().now_us());
}

namespace {

// What a data or FEC packet tells about its shard and the block it belongs to.
struct AudioShard {
  uint16_t sequence = 0;  // data packets only
  uint16_t base;
  uint32_t baseTimestamp;
  uint32_t ssrc;
  uint8_t blockPayloadType;
  int shardSize;
  int fecIndex = 0;  // FEC packets only
};

// A data packet's shard; it also moves the queue in and out of fast recovery mode.
bool read_data_shard(CORE_RTP_AUDIO_QUEUE* q, const uint8_t* packet, int length, AudioShard* shard) {
  if (length < kRtpHeader) {
    core_log("RTP audio data packet too small: %u\n", static_cast<unsigned>(length));
    return false;
  }
  const uint16_t sequence = core_rtp_sequence(packet);
  if (!q->synchronizing) {
    if (seq_before(sequence, q->nextBlockBase)) {
      q->lastOosSequence = sequence;
      if (!q->receivedOosData) {
        core_log("Leaving fast audio recovery mode after OOS audio data (%u < %u)\n", static_cast<unsigned>(sequence),
                 static_cast<unsigned>(q->nextBlockBase));
        q->receivedOosData = true;
      }
    } else if (q->receivedOosData && seq_before(q->nextBlockBase, q->lastOosSequence)) {
      core_log("Entering fast audio recovery mode after sequenced audio data\n");
      q->receivedOosData = false;
    }
  }
  shard->sequence = sequence;
  shard->base = static_cast<uint16_t>(sequence & ~3u);
  shard->baseTimestamp = core_rtp_timestamp(packet) -
                         static_cast<uint32_t>(sequence - shard->base) * static_cast<uint32_t>(packet_duration_ms(q));
  shard->ssrc = core_rtp_ssrc(packet);
  shard->blockPayloadType = packet[CORE_RTP_OFFSET_PAYLOAD_TYPE];
  shard->shardSize = length - kRtpHeader;
  return true;
}

// An FEC packet's shard, from the FEC header after its RTP header; a block base that is no
// multiple of four turns FEC off.
bool read_fec_shard(CORE_RTP_AUDIO_QUEUE* q, const uint8_t* packet, int length, AudioShard* shard) {
  if (length < kFecPrefix) {
    core_log("RTP audio FEC packet too small: %u\n", static_cast<unsigned>(length));
    return false;
  }
  const uint8_t* fec = packet + kRtpHeader;
  shard->fecIndex = fec[CORE_AUDIO_FEC_OFFSET_INDEX];
  if (shard->fecIndex >= CORE_AUDIO_FEC_SHARDS) {
    core_log("Too many audio FEC shards: %u\n", static_cast<unsigned>(shard->fecIndex));
    return false;
  }
  shard->base = base::load_be16(fec + CORE_AUDIO_FEC_OFFSET_BASE_SEQUENCE);
  if ((shard->base & 3u) != 0) {
    core_log("Invalid FEC block base sequence number (got %u, expected %u)\n", static_cast<unsigned>(shard->base),
             static_cast<unsigned>(shard->base & ~3u));
    disable_fec(q);
    return false;
  }
  shard->blockPayloadType = fec[CORE_AUDIO_FEC_OFFSET_PAYLOAD_TYPE];
  shard->baseTimestamp = base::load_be32(fec + CORE_AUDIO_FEC_OFFSET_BASE_TIMESTAMP);
  shard->ssrc = base::load_be32(fec + CORE_AUDIO_FEC_OFFSET_SSRC);
  shard->shardSize = length - kFecPrefix;
  return true;
}

// The open block the shard belongs to, a new one for its base, or null when the shard is to be
// ignored (a complete block, a size that does not match, which turns FEC off, or no block left).
CORE_AUDIO_FEC_BLOCK* block_for(CORE_RTP_AUDIO_QUEUE* q, const AudioShard& shard, uint64_t nowUs) {
  CORE_AUDIO_FEC_BLOCK* block = find_block(q, shard.base);
  if (block != nullptr) {
    if (block->shardSize != shard.shardSize) {
      core_log("Audio block size mismatch (got %u, expected %u)\n", static_cast<unsigned>(shard.shardSize),
               static_cast<unsigned>(block->shardSize));
      disable_fec(q);
      return nullptr;
    }
    return block->complete ? nullptr : block;
  }
  block = take_block(q, static_cast<uint16_t>(shard.shardSize));
  if (block == nullptr) {
    return nullptr;
  }
  block->payloadType = shard.blockPayloadType;
  block->baseSequence = shard.base;
  block->baseTimestamp = shard.baseTimestamp;
  block->ssrc = shard.ssrc;
  block->createdUs = nowUs;
  std::memset(block->missing, 1, sizeof(block->missing));
  block->dataReceived = 0;
  block->fecReceived = 0;
  block->complete = false;
  block->nextDataIndex = 0;
  block->unrecoverable = false;
  insert_block(q, block);
  return block;
}

// Stores a data packet in its slot. True when it is the head block's next packet, which goes
// straight on; *duplicate tells that the slot was already filled.
bool store_data(CORE_RTP_AUDIO_QUEUE* q, CORE_AUDIO_FEC_BLOCK* block, const AudioShard& shard, const uint8_t* packet,
                int length, bool* duplicate) {
  const int slot = static_cast<uint16_t>(shard.sequence - shard.base);
  *duplicate = !block->missing[slot];
  if (*duplicate) {
    return false;
  }
  std::memcpy(block->slots[slot], packet, static_cast<size_t>(length));
  block->missing[slot] = 0;
  block->dataReceived++;
  // Only the head block's next packet goes straight on; anything else waits its turn.
  if (shard.sequence != q->nextSequence || block != q->blockHead) {
    return false;
  }
  q->nextSequence = static_cast<uint16_t>(shard.sequence + 1);
  block->nextDataIndex = static_cast<uint8_t>(slot + 1);
  if (block->nextDataIndex >= kData) {
    core_rtp_audio_queue_free_head(q);
  }
  return true;
}

// Stores an FEC shard in its slot; false for a duplicate.
bool store_fec(CORE_AUDIO_FEC_BLOCK* block, const AudioShard& shard, const uint8_t* packet) {
  const int slot = kData + shard.fecIndex;
  if (!block->missing[slot]) {
    return false;
  }
  std::memcpy(block->slots[slot], packet + kFecPrefix, static_cast<size_t>(shard.shardSize));
  block->missing[slot] = 0;
  block->fecReceived++;
  return true;
}

}  // namespace

int core_rtp_audio_queue_add_packet_at(CORE_RTP_AUDIO_QUEUE* q, const uint8_t* packet, int length, uint64_t nowUs) {
  if (length <= CORE_RTP_OFFSET_PAYLOAD_TYPE) {
    return CORE_AUDIO_QUEUE_NONE;
  }
  const uint8_t payloadType = packet[CORE_RTP_OFFSET_PAYLOAD_TYPE];
  if (q->fecDisabled) {
    return payloadType == CORE_AUDIO_PAYLOAD_DATA ? CORE_AUDIO_QUEUE_HAND_ON : CORE_AUDIO_QUEUE_NONE;
  }

  AudioShard shard;
  if (payloadType == CORE_AUDIO_PAYLOAD_DATA) {
    if (!read_data_shard(q, packet, length, &shard)) return CORE_AUDIO_QUEUE_NONE;
  } else if (payloadType == CORE_AUDIO_PAYLOAD_FEC) {
    if (!read_fec_shard(q, packet, length, &shard)) return CORE_AUDIO_QUEUE_NONE;
  } else {
    core_log("Invalid RTP audio payload type: %u\n", static_cast<unsigned>(payloadType));
    return CORE_AUDIO_QUEUE_NONE;
  }
  if (shard.shardSize > UINT16_MAX) {
    return CORE_AUDIO_QUEUE_NONE;
  }

  if (q->synchronizing && q->nextBlockBase == 0) {
    q->nextBlockBase = static_cast<uint16_t>(shard.base + kData);
    q->nextSequence = q->nextBlockBase;
    return CORE_AUDIO_QUEUE_NONE;
  }
  if (seq_before(shard.base, q->nextBlockBase)) {
    return CORE_AUDIO_QUEUE_NONE;
  }

  CORE_AUDIO_FEC_BLOCK* block = block_for(q, shard, nowUs);
  if (block == nullptr) {
    return CORE_AUDIO_QUEUE_NONE;
  }
  if (payloadType == CORE_AUDIO_PAYLOAD_DATA) {
    bool duplicate = false;
    if (store_data(q, block, shard, packet, length, &duplicate)) return CORE_AUDIO_QUEUE_HAND_ON;
    if (duplicate) return CORE_AUDIO_QUEUE_NONE;
  } else if (!store_fec(block, shard, packet)) {
    return CORE_AUDIO_QUEUE_NONE;
  }

  try_complete(q, block);
  return delivery_check(q, nowUs);
}

bool core_rtp_audio_queue_next_packet(CORE_RTP_AUDIO_QUEUE* q, uint8_t* out, int* length) {
  release_finished_heads(q);
  CORE_AUDIO_FEC_BLOCK* head = q->blockHead;
  if (head == nullptr) {
    return false;
  }
  const uint8_t index = head->nextDataIndex;
  const bool lost = head->missing[index] != 0;
  if (lost && !head->unrecoverable) {
    return false;
  }
  const uint16_t sequence = static_cast<uint16_t>(head->baseSequence + index);
  if (!lost && !head->unrecoverable && sequence != q->nextSequence) {
    return false;
  }
  const int packetLength = lost ? 0 : head->shardSize + kRtpHeader;
  if (packetLength > CORE_AUDIO_MAX_PACKET) {
    return false;
  }
  if (!lost) {
    std::memcpy(out, head->slots[index], static_cast<size_t>(packetLength));
  }
  *length = packetLength;
  head->nextDataIndex = static_cast<uint8_t>(index + 1);
  q->nextSequence = static_cast<uint16_t>(sequence + 1);
  if (head->nextDataIndex >= kData) {
    core_rtp_audio_queue_free_head(q);
  }
  return true;
}

void core_rtp_audio_queue_free_head(CORE_RTP_AUDIO_QUEUE* q) {
  CORE_AUDIO_FEC_BLOCK* head = q->blockHead;
  if (head == nullptr) {
    return;
  }
  q->blockHead = head->next;
  if (q->blockHead != nullptr) {
    q->blockHead->previous = nullptr;
  } else {
    q->blockTail = nullptr;
  }
  q->nextBlockBase = static_cast<uint16_t>(head->baseSequence + kData);
  q->synchronizing = false;
  if (q->cacheCount < CORE_AUDIO_CACHED_BLOCKS) {
    head->previous = nullptr;
    head->next = q->cache;
    q->cache = head;
    q->cacheCount++;
  } else {
    drop_block(q, head);
  }
}
