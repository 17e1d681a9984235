// The video depacketizer: frame headers, NAL clean-up, chunks, decode units and loss recovery.
#include "video_depacketizer.h"
#include "connection.h"
#include "core_video.h"
#include "queue_buffer_cipher.h"
#include "video_feedback.h"
#include "video_packet.h"

#include <algorithm>
#include <cstring>
#include <new>

static_assert(sizeof(CORE_FRAME_CHUNK) <= sizeof(CORE_VIDEO_PACKET_ENTRY),
              "a packet's entry storage must hold a chunk record");
static_assert(alignof(CORE_FRAME_CHUNK) <= alignof(CORE_VIDEO_PACKET_ENTRY),
              "a packet's entry storage must be aligned for a chunk record");

namespace {

enum class Family { H264, HEVC, AV1 };

Family family_of(int format) {
  if ((format & CORE_VIDEO_FORMAT_MASK_AV1) != 0) return Family::AV1;
  if ((format & CORE_VIDEO_FORMAT_MASK_H265) != 0) return Family::HEVC;
  return Family::H264;
}

Family current_family(const CORE_DEPACKETIZER& dp) {
  return family_of(dp.connection.rtsp->negotiatedVideoFormat);
}

bool direct_submit(const CORE_DEPACKETIZER& dp) {
  return (dp.connection.decoder->videoCapabilityMask & CAPABILITY_DIRECT_SUBMIT) != 0;
}

// Start code at the cursor: its length (3 or 4), or 0.
int start_code_at(const uint8_t* p, int remaining) {
  if (remaining > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  if (remaining >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  return 0;
}

// The NAL unit type in the first byte of a unit's header.
int nal_unit_type(Family family, uint8_t header) {
  return family == Family::HEVC ? (header >> 1) & 0x3F : header & 0x1F;
}

// NAL unit type of the unit whose start code is at the cursor; -1 when there is none.
int nal_type_at(Family family, const uint8_t* p, int remaining) {
  int sc = start_code_at(p, remaining);
  if (sc == 0 || remaining <= sc) return -1;
  return nal_unit_type(family, p[sc]);
}

bool is_aud(Family f, int t) {
  return f == Family::HEVC ? t == 35 : t == 9;
}
bool is_sei(Family f, int t) {
  return f == Family::HEVC ? t == 39 : t == 6;
}
bool starts_parameter_sets(Family f, int t) {
  return f == Family::HEVC ? t == 32 : t == 7;
}
bool is_pps(Family f, int t) {
  return f == Family::HEVC ? t == 34 : t == 8;
}
bool is_idr_slice(Family f, int t) {
  return f == Family::HEVC ? (t >= 16 && t <= 21) : t == 5;
}

void free_assembly(CORE_DEPACKETIZER& dp) {
  core_free_chunks(dp.packetPool, dp.chunkHead);
  dp.chunkHead = nullptr;
  dp.chunkTail = nullptr;
  dp.frameBytes = 0;
}

void count_drop(CORE_DEPACKETIZER& dp) {
  dp.consecutiveDrops++;
  if (dp.consecutiveDrops >= CORE_CONSECUTIVE_DROP_LIMIT) {
    core_log("Reached consecutive drop limit\n");
    dp.consecutiveDrops = 0;
    dp.waitingForIdr.store(1);
    dp.feedback->requestIdr();
  }
}

void request_recovery(CORE_DEPACKETIZER& dp, uint32_t frame) {
  if (dp.waitingForIdr.load()) {
    dp.feedback->requestIdr();
  } else {
    dp.feedback->queueRfiRange(dp.rangeStartFrame, frame);
  }
}

// The queue hands frames over in order, and only the frame just given up may come after the
// next one expected; a frame further behind means the numbering was pushed ahead by a packet
// that was not of this stream. The stream is followed from that frame, and only a key frame
// can restart the picture (the references in between are unknown).
void follow_stream(CORE_DEPACKETIZER& dp, uint32_t frameIndex) {
  core_log("Video frame %u is behind the expected frame %u: following the stream\n", frameIndex, dp.nextFrameNumber);
  dp.nextFrameNumber = frameIndex;
  core_depacketizer_drop_frame(&dp);
  dp.waitingForIdr.store(1);
  dp.waitingForRefInvalidation = 0;
  dp.networkLossPending = 0;
  dp.feedback->requestIdr();
}

void free_unit(CORE_DEPACKETIZER& dp, CORE_ENCODED_FRAME* unit) {
  core_free_chunks(dp.packetPool, unit->chunkList);
  unit->chunkList = nullptr;
  if (!direct_submit(dp)) {
    dp.unitPool.release(unit);
  }
}

void free_queued_units(CORE_DEPACKETIZER& dp) {
  CORE_QUEUE_ENTRY* entry = core_queue_take_all(&dp.decodeUnitQueue);
  while (entry != nullptr) {
    CORE_QUEUE_ENTRY* next = entry->next;
    free_unit(dp, static_cast<CORE_ENCODED_FRAME*>(entry->data));
    entry = next;
  }
}

// The frame-type byte of the frame header; true when it ends a wait for the host's
// post-invalidation frame, with *predicted telling which kind that frame is.
bool read_frame_type(CORE_DEPACKETIZER& dp, uint8_t type, bool* predicted) {
  *predicted = false;
  switch (type) {
    case CORE_VIDEO_FRAME_PREDICTED:
    case CORE_VIDEO_FRAME_NO_EFFECT: return false;
    case CORE_VIDEO_FRAME_KEY:
      if (current_family(dp) == Family::AV1) {
        dp.waitingForIdr.store(0);
        dp.networkLossPending = 0;
        dp.frameIsKey = 1;
      }
      return true;
    case CORE_VIDEO_FRAME_INVALIDATION_INTRA: return true;
    case CORE_VIDEO_FRAME_INVALIDATION_PREDICTED: *predicted = true; return true;
    default: core_log("Unrecognized frame type: %d", static_cast<int>(static_cast<int8_t>(type))); return false;
  }
}

// The first packet of an H.264 or HEVC frame after its frame header: leading junk, access unit
// delimiters and SEI go; a key frame's parameter sets become copied chunks of their own and
// the IDR slice with the rest of the packet points into the packet.
void first_packet_nal_units(CORE_DEPACKETIZER& dp, CORE_SPARE_CHUNK* spare, const uint8_t* base, int offset,
                            int remaining) {
  Family family = current_family(dp);
  if (start_code_at(base + offset, remaining) == 0) {
    core_find_start_code(base, &offset, &remaining);
  }
  int type = nal_type_at(family, base + offset, remaining);
  if (is_aud(family, type)) {
    core_find_start_code(base, &offset, &remaining);
    type = nal_type_at(family, base + offset, remaining);
  }
  while (is_sei(family, type)) {
    core_find_start_code(base, &offset, &remaining);
    type = nal_type_at(family, base + offset, remaining);
  }
  if (starts_parameter_sets(family, type)) {
    while (remaining > 0) {
      type = nal_type_at(family, base + offset, remaining);
      if (is_aud(family, type) || is_sei(family, type)) {
        core_find_start_code(base, &offset, &remaining);
        continue;
      }
      if (is_idr_slice(family, type)) {
        dp.waitingForIdr.store(0);
        dp.waitingForRefInvalidation = 0;
        dp.networkLossPending = 0;
        dp.frameIsKey = 1;
        core_depacketizer_alloc_fragment(&dp, spare, base, offset, remaining);
        return;
      }
      int start = offset;
      core_find_start_code(base, &offset, &remaining);
      core_depacketizer_alloc_fragment(&dp, nullptr, base, start, offset - start);
    }
    return;
  }
  if (is_pps(family, type)) {
    core_find_start_code(base, &offset, &remaining);
  }
  core_depacketizer_alloc_fragment(&dp, spare, base, offset, remaining);
}

}  // namespace

size_t core_video_packet_buffer_bytes(const CORE_STREAM_SETTINGS& settings) {
  return static_cast<size_t>(core_video_entry_offset(settings)) + sizeof(CORE_VIDEO_PACKET_ENTRY);
}

size_t core_video_pool_buffers(const CORE_STREAM_SETTINGS& settings) {
  // The packets of the frame being collected and of the frames the decoder has not yet given
  // back, with their parity; a stream that needs more grows the pool once.
  constexpr size_t kFramesInFlight = 3;
  constexpr size_t kLeast = 64;
  if (settings.frameRate <= 0 || settings.videoBitrateKbps <= 0 || settings.maxPacketBytes <= 0) {
    return kLeast;
  }
  const size_t frameBytes =
      static_cast<size_t>(settings.videoBitrateKbps) * 1000 / 8 / static_cast<size_t>(settings.frameRate);
  const size_t packets = frameBytes / static_cast<size_t>(settings.maxPacketBytes) + 1;
  const size_t withParity = packets + packets / 4 + 1;
  return std::max(kLeast, kFramesInFlight * withParity);
}

void core_free_chunks(CORE_BUFFER_POOL* pool, CORE_FRAME_CHUNK* chunk) {
  while (chunk != nullptr) {
    CORE_FRAME_CHUNK* next = chunk->next;
    pool->release(static_cast<uint8_t*>(chunk->allocation));
    chunk = next;
  }
}

int core_frame_header_length(const CORE_HOST_VERSION* v, uint8_t firstByte) {
  if (core_version_at_least(v, 7, 1, 450)) return firstByte == 1 ? 8 : 44;
  if (core_version_at_least(v, 7, 1, 446)) return firstByte == 1 ? 8 : 41;
  if (core_version_at_least(v, 7, 1, 415)) return firstByte == 1 ? 8 : 24;
  if (core_version_at_least(v, 7, 1, 350)) return 8;
  if (core_version_at_least(v, 7, 1, 320)) return 12;
  if (core_version_at_least(v, 5, 0, 0)) return 8;
  return 0;
}

int core_chunk_kind(int videoFormat, const uint8_t* bytes, int length) {
  Family family = family_of(videoFormat);
  if (family == Family::AV1 || length < 4) return CORE_CHUNK_PICTURE;
  const int sc = start_code_at(bytes, length);
  if (sc == 0) return CORE_CHUNK_PICTURE;
  uint8_t header = bytes[sc];
  if (family == Family::H264) {
    switch (nal_unit_type(Family::H264, header)) {
      case 7: return CORE_CHUNK_SPS;
      case 8: return CORE_CHUNK_PPS;
      default: return CORE_CHUNK_PICTURE;
    }
  }
  switch (nal_unit_type(Family::HEVC, header)) {
    case 32: return CORE_CHUNK_VPS;
    case 33: return CORE_CHUNK_SPS;
    case 34: return CORE_CHUNK_PPS;
    default: return CORE_CHUNK_PICTURE;
  }
}

bool core_find_start_code(const uint8_t* base, int* offset, int* remaining) {
  int sc = start_code_at(base + *offset, *remaining);
  *offset += sc;
  *remaining -= sc;
  while (*remaining >= 4) {
    if (start_code_at(base + *offset, *remaining) != 0) return true;
    ++*offset;
    --*remaining;
  }
  *offset += *remaining;
  *remaining = 0;
  return false;
}

void core_depacketizer_init(CORE_DEPACKETIZER* depacketizer) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  core_queue_init(&dp.decodeUnitQueue, CORE_DECODE_UNIT_QUEUE_CAPACITY);
  // The queued units, the one the decoder holds and the one being built.
  dp.unitPool.reset(CORE_DECODE_UNIT_QUEUE_CAPACITY + 2);
  dp.nextFrameNumber = 1;
  dp.rangeStartFrame = 0;
  dp.networkLossPending = 0;
  dp.waitingForIdr.store(1);
  dp.waitingForRefInvalidation = 0;
  dp.lastPacketIndex = UINT32_MAX;  // so that the first packet expected is index 0
  dp.firstFrameReceiveUs = 0;
  dp.frameHostLatency = 0;
  dp.frameFirstPacketUs = 0;
  dp.frameLastPacketUs = 0;
  dp.frameDisplayUs = 0;
  dp.frameRtpClock = 0;
  dp.lastPayloadLength = 0;
  dp.decoderRefreshPending.store(0);
  dp.keyFrameAccepted.store(0);
  dp.rfiDisabled = dp.connection.rfiEnabled ? 0 : 1;
  dp.chunkHead = nullptr;
  dp.chunkTail = nullptr;
  dp.frameBytes = 0;
  dp.frameIsKey = 0;
  dp.consecutiveDrops = 0;
}

void core_depacketizer_wake(CORE_DEPACKETIZER* depacketizer) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  core_queue_shutdown(&dp.decodeUnitQueue);
}

void core_depacketizer_cleanup(CORE_DEPACKETIZER* depacketizer) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  CORE_QUEUE_ENTRY* entry = core_queue_destroy(&dp.decodeUnitQueue);
  while (entry != nullptr) {
    CORE_QUEUE_ENTRY* next = entry->next;
    free_unit(dp, static_cast<CORE_ENCODED_FRAME*>(entry->data));
    entry = next;
  }
  free_assembly(dp);
  dp.unitPool.clear();
}

bool core_depacketizer_next_unit(CORE_DEPACKETIZER* depacketizer, CORE_ENCODED_FRAME** unit) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  void* data = nullptr;
  if (core_queue_wait(&dp.decodeUnitQueue, &data) != CORE_QUEUE_OK) {
    return false;
  }
  *unit = static_cast<CORE_ENCODED_FRAME*>(data);
  return true;
}

void core_depacketizer_complete_unit(CORE_DEPACKETIZER* depacketizer, CORE_ENCODED_FRAME* unit, int result) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  if (result == CORE_FRAME_OK) {
    if (unit->frameKind == CORE_FRAME_KIND_KEY) {
      dp.keyFrameAccepted.store(1);
    }
  } else if (result == CORE_FRAME_NEED_IDR) {
    core_log("Requesting IDR frame on behalf of DR\n");
    dp.waitingForIdr.store(1);
    free_queued_units(dp);
    dp.decoderRefreshPending.store(1);
    dp.feedback->requestIdr();
  }
  free_unit(dp, unit);
}

void core_depacketizer_drop_frame(CORE_DEPACKETIZER* depacketizer) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  dp.decoderRefreshPending.store(0);
  if (!dp.rfiDisabled && dp.keyFrameAccepted.load() && !dp.waitingForIdr.load()) {
    if (dp.frameIsKey && dp.chunkHead != nullptr) {
      dp.waitingForIdr.store(1);
    } else {
      dp.waitingForRefInvalidation = 1;
    }
  } else {
    dp.waitingForIdr.store(1);
  }
  count_drop(dp);
  free_assembly(dp);
}

void core_depacketizer_notify_frame_loss(CORE_DEPACKETIZER* depacketizer, uint32_t frame, bool speculative) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  core_depacketizer_drop_frame(&dp);
  if (dp.waitingForIdr.load()) {
    // The key frame is asked for at the end of the next frame. A frame lost in the network
    // leaves a gap in the numbering that would mark the loss there too; a frame the queue gave up
    // that was never the stream's (a bad datagram's) leaves none, and the wait would last until
    // the drop limit.
    dp.networkLossPending = 1;
    return;
  }
  if (speculative) {
    core_log("Sending speculative RFI request for predicted loss of frame %d\n", static_cast<int>(frame));
  } else {
    core_log("Sending RFI request for unrecoverable frame %d\n", static_cast<int>(frame));
  }
  dp.nextFrameNumber = frame + 1;
  dp.feedback->queueRfiRange(dp.rangeStartFrame, frame);
}

void core_depacketizer_alloc_fragment(CORE_DEPACKETIZER* depacketizer, CORE_SPARE_CHUNK* spare, const uint8_t* base,
                                      int offset, int length) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  CORE_FRAME_CHUNK* chunk;
  if (spare != nullptr && spare->record != nullptr) {
    chunk = spare->record;
    spare->record = nullptr;
    chunk->bytes = const_cast<uint8_t*>(base) + offset;
  } else {
    // A copy is part of one packet, so it fits a packet buffer: the bytes at its start, the
    // record where a packet keeps its entry.
    if (length > core_video_shard_size(*dp.connection.settings)) {
      return;
    }
    uint8_t* buffer = dp.packetPool->acquire();
    if (buffer == nullptr) {
      return;
    }
    chunk = new (static_cast<void*>(core_video_packet_entry(buffer, *dp.connection.settings))) CORE_FRAME_CHUNK{};
    chunk->allocation = buffer;
    chunk->bytes = buffer;
    if (length > 0) {
      std::memcpy(chunk->bytes, base + offset, static_cast<size_t>(length));
    }
  }
  chunk->next = nullptr;
  chunk->byteCount = length;
  chunk->chunkKind = core_chunk_kind(dp.connection.rtsp->negotiatedVideoFormat, chunk->bytes, length);
  if (dp.chunkTail == nullptr) {
    dp.chunkHead = chunk;
  } else {
    dp.chunkTail->next = chunk;
  }
  dp.chunkTail = chunk;
  dp.frameBytes += length;
}

void core_depacketizer_queue_frame(CORE_DEPACKETIZER* depacketizer, uint32_t frameNumber, bool acknowledge) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  if (dp.chunkHead == nullptr) {
    return;
  }
  const bool direct = direct_submit(dp);
  CORE_ENCODED_FRAME temporary{};
  CORE_ENCODED_FRAME* unit = &temporary;
  if (!direct) {
    unit = dp.unitPool.acquire();
    if (unit == nullptr) {
      // The frame is lost; its chunks must not leak into the next one.
      free_assembly(dp);
      return;
    }
  }
  unit->frameIndex = frameNumber;
  unit->chunkList = dp.chunkHead;
  unit->totalBytes = dp.frameBytes;
  unit->hostLatencyTenthMs = dp.frameHostLatency;
  unit->firstPacketUs = dp.frameFirstPacketUs;
  unit->lastPacketUs = dp.frameLastPacketUs;
  unit->displayAtUs = dp.frameDisplayUs;
  unit->rtpClock = dp.frameRtpClock;
  unit->completedUs = core_time_us();
  unit->hdrActive = dp.feedback->hdrEnabled() ? 1 : 0;
  unit->colourSpace = unit->hdrActive ? 2 : static_cast<uint8_t>(dp.connection.settings->colourSpace);
  unit->frameKind = (dp.chunkHead->chunkKind != CORE_CHUNK_PICTURE || dp.frameIsKey) ? CORE_FRAME_KIND_KEY
                                                                                     : CORE_FRAME_KIND_PREDICTED;
  if (unit->frameKind == CORE_FRAME_KIND_KEY) {
    dp.keyFrameReceived->store(true);
  }
  dp.chunkHead = nullptr;
  dp.chunkTail = nullptr;
  dp.frameBytes = 0;

  if (direct) {
    int result = dp.connection.decoder->submitDecodeUnit != nullptr ? dp.connection.decoder->submitDecodeUnit(unit)
                                                                    : CORE_FRAME_OK;
    core_depacketizer_complete_unit(&dp, unit, result);
  } else {
    int rc = core_queue_offer(&dp.decodeUnitQueue, unit, &unit->queueLink);
    if (rc == CORE_QUEUE_FULL) {
      core_log("Video decode unit queue overflow\n");
      dp.chunkHead = unit->chunkList;
      dp.chunkTail = nullptr;
      unit->chunkList = nullptr;
      dp.decoderRefreshPending.store(0);
      dp.waitingForIdr.store(1);
      count_drop(dp);
      free_assembly(dp);
      dp.unitPool.release(unit);
      free_queued_units(dp);
      dp.feedback->requestIdr();
      return;
    }
    if (rc != CORE_QUEUE_OK) {
      // The stream is stopping: nobody will take the unit.
      free_unit(dp, unit);
      return;
    }
  }
  dp.feedback->queueLtrAck(frameNumber, acknowledge);
  dp.consecutiveDrops = 0;
  dp.rangeStartFrame = dp.nextFrameNumber;
}

namespace {

// One datagram as the depacketizer reads it: the video header's fields, the payload and the times
// its entry carried.
struct ReceivedPacket {
  uint32_t streamPacketIndex;
  uint32_t frameIndex;
  uint8_t flags;
  uint8_t extraFlags;
  const uint8_t* payload;
  int payloadLength;
  bool startsFrame;
  bool endsFrame;
  uint64_t blockReceiveUs;
  uint64_t receiveUs;
  uint64_t presentationUs;
  uint32_t rtpTimestamp;
};

// The fields of the datagram; false when it is too short for its headers.
bool read_received_packet(const CORE_VIDEO_PACKET_ENTRY& entry, ReceivedPacket* p) {
  const uint8_t* packet = entry.packet;
  const int length = entry.length;
  const int h = core_rtp_header_length(packet, length);
  if (length < h + CORE_VIDEO_HEADER_LENGTH) {
    return false;
  }
  const uint8_t* header = packet + h;
  p->streamPacketIndex = base::load_le32(header + CORE_VIDEO_OFFSET_PACKET_INDEX) >> 8;
  p->frameIndex = base::load_le32(header + CORE_VIDEO_OFFSET_FRAME_INDEX);
  p->flags = header[CORE_VIDEO_OFFSET_FLAGS];
  p->extraFlags = header[CORE_VIDEO_OFFSET_EXTRA_FLAGS];
  const uint8_t multiFecBlocks = header[CORE_VIDEO_OFFSET_MULTI_FEC_BLOCKS];
  const int block = core_video_fec_block(multiFecBlocks);
  const int lastBlock = core_video_last_fec_block(multiFecBlocks);
  p->payload = packet + h + CORE_VIDEO_HEADER_LENGTH;
  p->payloadLength = length - h - CORE_VIDEO_HEADER_LENGTH;
  p->startsFrame = (p->flags & CORE_VIDEO_FLAGS_START_MASK) == CORE_VIDEO_FLAG_SOF && block == 0;
  p->endsFrame = block == lastBlock && (p->flags & CORE_VIDEO_FLAG_EOF) != 0;
  p->blockReceiveUs = entry.blockReceiveUs;
  p->receiveUs = entry.receiveUs;
  p->presentationUs = entry.presentationUs;
  p->rtpTimestamp = entry.rtpTimestamp;
  return true;
}

// Whether the packet continues the stream packet index; a packet that does not corrupts its
// frame, which is dropped with a recovery request.
bool continues_packet_index(CORE_DEPACKETIZER& dp, const ReceivedPacket& p) {
  const uint32_t expected = dp.lastPacketIndex + 1;
  const uint32_t indexStep = (p.streamPacketIndex - expected) & CORE_VIDEO_PACKET_INDEX_MASK;
  if ((indexStep & CORE_VIDEO_PACKET_INDEX_BACKWARDS) == 0 &&
      (indexStep == 0 || (p.flags & CORE_VIDEO_FLAG_SOF) != 0)) {
    return true;
  }
  core_log("Depacketizer detected corrupt frame: %d", static_cast<int>(p.frameIndex));
  // An index that went backwards is judged by the packets after it: had a bad packet pushed
  // the index ahead, keeping it would find every later frame corrupt, key frames too.
  if ((indexStep & CORE_VIDEO_PACKET_INDEX_BACKWARDS) != 0) {
    dp.lastPacketIndex = p.streamPacketIndex;
  }
  dp.nextFrameNumber = p.frameIndex + 1;
  core_depacketizer_drop_frame(&dp);
  request_recovery(dp, p.frameIndex);
  return false;
}

// Frames skipped before this frame's first packet are lost to the network.
void count_dropped_frames(CORE_DEPACKETIZER& dp, uint32_t frameIndex) {
  if (static_cast<int32_t>(frameIndex - dp.nextFrameNumber) <= 0) {
    return;
  }
  uint32_t missing = frameIndex - dp.nextFrameNumber;
  if (missing == 1) {
    core_log("Network dropped 1 frame (frame %d)\n", static_cast<int>(frameIndex - 1));
  } else {
    core_log("Network dropped %d frames (frames %d to %d)\n", static_cast<int>(missing),
             static_cast<int>(dp.nextFrameNumber), static_cast<int>(frameIndex - 1));
  }
  dp.nextFrameNumber = frameIndex;
  dp.networkLossPending = 1;
  core_depacketizer_drop_frame(&dp);
}

// The frame header at the start of a frame's first payload: its frame type, the host's latency
// and the last AV1 payload length; the length of the header to skip.
namespace frame_header {
constexpr int kHostLatencyAt = 1;       // u16, hosts of the alternative kind
constexpr int kFrameTypeAt = 3;         // hosts from 7.1.350 on
constexpr int kAv1PayloadLengthAt = 4;  // u16
}  // namespace frame_header

int read_frame_header(CORE_DEPACKETIZER& dp, const ReceivedPacket& p, Family family) {
  const uint8_t* payload = p.payload;
  const int payloadLength = p.payloadLength;
  const CORE_HOST_VERSION* version = dp.connection.version;
  if (core_version_at_least(version, 7, 1, 350) && payloadLength > frame_header::kFrameTypeAt) {
    bool predicted = false;
    if (read_frame_type(dp, payload[frame_header::kFrameTypeAt], &predicted) && dp.waitingForRefInvalidation) {
      core_log("Next post-invalidation frame is: %d (%s-frame)\n", static_cast<int>(p.frameIndex),
               predicted ? "P" : "I");
      dp.waitingForRefInvalidation = 0;
      dp.networkLossPending = 0;
    }
  } else if (dp.waitingForRefInvalidation) {
    dp.feedback->queueRfiRange(dp.rangeStartFrame, p.frameIndex - 1);
    dp.waitingForRefInvalidation = 0;
    dp.networkLossPending = 0;
  }
  if (core_is_alternative_host(version) && payloadLength >= frame_header::kHostLatencyAt + 2) {
    dp.frameHostLatency = base::load_le16(payload + frame_header::kHostLatencyAt);
  }
  if (family == Family::AV1 && payloadLength >= frame_header::kAv1PayloadLengthAt + 2) {
    dp.lastPayloadLength = base::load_le16(payload + frame_header::kAv1PayloadLengthAt);
  }
  int skip = core_frame_header_length(version, payload[0]);
  return payloadLength >= skip ? skip : 0;
}

// A frame's first packet: the frame's times and, after its frame header, its NAL units; the
// length of the frame header.
int start_frame(CORE_DEPACKETIZER& dp, CORE_SPARE_CHUNK* spare, const ReceivedPacket& p, Family family) {
  count_dropped_frames(dp, p.frameIndex);
  dp.frameIsKey = 0;
  dp.frameFirstPacketUs = p.blockReceiveUs;
  dp.frameLastPacketUs = p.blockReceiveUs;
  if (dp.firstFrameReceiveUs == 0) {
    dp.firstFrameReceiveUs = p.blockReceiveUs;
  }
  dp.frameDisplayUs =
      (p.presentationUs != 0 || p.frameIndex == 0) ? p.presentationUs : p.blockReceiveUs - dp.firstFrameReceiveUs;
  dp.frameRtpClock = p.rtpTimestamp;
  dp.lastPacketIndex = p.streamPacketIndex;

  const int headerLength = p.payloadLength > 0 ? read_frame_header(dp, p, family) : 0;
  if (family != Family::AV1) {
    first_packet_nal_units(dp, spare, p.payload, headerLength, p.payloadLength - headerLength);
  }
  return headerLength;
}

// An AV1 packet's data: all of it, or in the frame's last packet as much as the frame header
// declared. False when that length does not fit, after dropping the frame.
bool take_av1_data(CORE_DEPACKETIZER& dp, CORE_SPARE_CHUNK* spare, const ReceivedPacket& p, int headerLength) {
  const int rest = p.payloadLength - headerLength;
  if (!p.endsFrame) {
    core_depacketizer_alloc_fragment(&dp, spare, p.payload, headerLength, rest);
    return true;
  }
  const int last = dp.lastPayloadLength;
  const int dataLength = last - headerLength;
  bool invalid = false;
  if (last <= headerLength) {
    core_log("Invalid last payload length for header on frame %u: %u <= %u", p.frameIndex, static_cast<unsigned>(last),
             static_cast<unsigned>(headerLength));
    invalid = true;
  } else if (dataLength > rest) {
    core_log("Invalid last payload length for packet size on frame %u: %u > %u", p.frameIndex,
             static_cast<unsigned>(dataLength), static_cast<unsigned>(rest));
    invalid = true;
  }
  if (invalid) {
    dp.nextFrameNumber = p.frameIndex + 1;
    core_depacketizer_drop_frame(&dp);
    request_recovery(dp, p.frameIndex);
    return false;
  }
  core_depacketizer_alloc_fragment(&dp, spare, p.payload, headerLength, dataLength);
  return true;
}

// The frame is complete: it is handed on, or dropped while a wait for a key frame or an
// invalidation frame is on.
void end_frame(CORE_DEPACKETIZER& dp, const ReceivedPacket& p) {
  dp.nextFrameNumber = p.frameIndex + 1;
  if (dp.waitingForIdr.load()) {
    core_log("Waiting for IDR frame\n");
    if (dp.networkLossPending) {
      dp.feedback->requestIdr();
    }
    dp.networkLossPending = 0;
    core_depacketizer_drop_frame(&dp);
  } else if (dp.waitingForRefInvalidation) {
    core_log("Waiting for RFI frame\n");
    dp.feedback->queueRfiRange(dp.rangeStartFrame, p.frameIndex);
    dp.networkLossPending = 0;
    core_depacketizer_drop_frame(&dp);
  } else if (dp.decoderRefreshPending.load() && (dp.chunkHead == nullptr || !dp.frameIsKey)) {
    core_depacketizer_drop_frame(&dp);
  } else {
    dp.decoderRefreshPending.store(0);
    core_depacketizer_queue_frame(&dp, p.frameIndex, (p.extraFlags & CORE_VIDEO_EXTRA_FLAG_LTR_ACK) != 0);
  }
}

}  // namespace

void core_depacketizer_process_packet(CORE_DEPACKETIZER* depacketizer, CORE_VIDEO_PACKET_ENTRY* entry) {
  CORE_DEPACKETIZER& dp = *depacketizer;
  uint8_t* packet = entry->packet;
  ReceivedPacket p{};
  const bool readable = read_received_packet(*entry, &p);

  // From here on the entry's storage is the packet's spare chunk record.
  CORE_SPARE_CHUNK spare{new (static_cast<void*>(entry)) CORE_FRAME_CHUNK{}};
  spare.record->allocation = packet;

  if (!readable) {
    dp.packetPool->release(packet);
    return;
  }
  const Family family = current_family(dp);

  const int32_t framesBehind = static_cast<int32_t>(dp.nextFrameNumber - p.frameIndex);
  if (framesBehind == 1) {
    // The rest of a frame already given up.
    dp.packetPool->release(packet);
    return;
  }
  if (framesBehind > 1) {
    follow_stream(dp, p.frameIndex);
  }
  if (!continues_packet_index(dp, p)) {
    dp.packetPool->release(packet);
    return;
  }

  int headerLength = 0;
  if (!p.startsFrame) {
    dp.lastPacketIndex = p.streamPacketIndex;
    if (family != Family::AV1) {
      core_depacketizer_alloc_fragment(&dp, &spare, p.payload, 0, p.payloadLength);
    }
  } else {
    headerLength = start_frame(dp, &spare, p, family);
  }

  // Packets reach the depacketizer in sequence, not in arrival order: the latest arrival is the last.
  dp.frameLastPacketUs = std::max(dp.frameLastPacketUs, p.receiveUs);

  if (family == Family::AV1 && !take_av1_data(dp, &spare, p, headerLength)) {
    if (spare.record != nullptr) {
      dp.packetPool->release(packet);
    }
    return;
  }
  if (p.endsFrame) {
    end_frame(dp, p);
  }

  if (spare.record != nullptr) {
    dp.packetPool->release(packet);
  }
}
