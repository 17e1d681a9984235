// The control stream's vocabulary: message types per host generation, fixed payloads,
// framings (reliable UDP plain and encrypted, TCP) and the readers of the host's messages.
#include "control_messages.h"
#include "connection.h"
#include "queue_buffer_cipher.h"

#include <base/byte_order.h>

#include <cstring>

namespace {

// The tables below carry each payload's length as a separate number beside its pointer, so a
// change in an array's size must also be made in each row that points to it.
const uint8_t start_a_payload[2] = {0x00, 0x00};
const uint8_t start_b_gen3[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0};
const uint8_t start_b_short[1] = {0x00};

// Fills the columns of messages a generation has no type for; core_control_message_of_type refuses
// this value, so an empty column is not found by a lookup.
constexpr uint16_t N = CORE_CONTROL_TYPE_NONE;

// Column order follows CORE_CONTROL_MESSAGE.
const CORE_CONTROL_TABLES tables[CORE_GEN_COUNT] = {
    // G3
    {{0x1407, 0x1410, 0x1404, 0x140C, N, N, N, N, N, N, N, N}, 2, start_a_payload, 16, start_b_gen3, 24, 32},
    // G4
    {{0x0606, 0x0609, 0x0604, 0x060A, N, N, N, N, N, N, N, N}, 2, start_a_payload, 1, start_b_short, 24, 32},
    // G5
    {{0x0305, 0x0307, 0x0301, 0x0201, 0x0207, N, N, N, N, N, N, N}, 2, start_a_payload, 1, start_b_short, 24, 32},
    // G6
    {{0x0305, 0x0307, 0x0301, 0x0201, 0x0206, 0x010B, 0x0100, 0x010E, N, N, N, N},
     2,
     start_a_payload,
     1,
     start_b_short,
     24,
     32},
    // G7E
    {{0x0302, 0x0307, 0x0301, 0x0201, 0x0206, 0x010B, 0x0109, 0x010E, 0x5500, 0x5501, 0x5502, 0x5503},
     2,
     start_a_payload,
     1,
     start_b_short,
     24,
     32},
};

// A reader over a host payload: missing bytes read 0.
struct Reader {
  // The cast only drops const to suit the wrap call; the methods here read through the buffer and
  // do not write to it. A negative length is wrapped as 0, since as unsigned -1 would become
  // 4294967295.
  CORE_BYTE_BUFFER buffer;
  Reader(const uint8_t* payload, int length) {
    core_bytebuf_wrap(&buffer, const_cast<uint8_t*>(payload), 0, length > 0 ? static_cast<uint32_t>(length) : 0,
                      CORE_BYTE_ORDER_LITTLE);
  }
  // v starts without a value and the call's result is not looked at, so the 0 for missing bytes
  // has to come from core_bytebuf_get_u16 itself. u8 relies on its getter in the same way.
  uint16_t u16() {
    uint16_t v;
    core_bytebuf_get_u16(&buffer, &v);
    return v;
  }
  uint8_t u8() {
    uint8_t v;
    core_bytebuf_get_u8(&buffer, &v);
    return v;
  }
  void bytes(uint8_t* out, uint32_t n) {
    // Read what is there; the rest stays 0.
    std::memset(out, 0, n);
    uint32_t available = core_bytebuf_remaining(&buffer);
    // With 10 bytes wanted and 4 left, take is 4 and the last 6 bytes of out keep their zeros.
    uint32_t take = available < n ? available : n;
    core_bytebuf_get_bytes(&buffer, out, take);
  }
  void skip(uint32_t n) {
    if (!core_bytebuf_skip(&buffer, n)) {
      // A skip that does not fit moves to the end, so that later reads find nothing. Otherwise a
      // 3-byte rumble payload would fail its skip of 4 and then give its first two bytes as the
      // controller.
      buffer.position = buffer.length;
    }
  }
};

}  // namespace

// Majors 3 to 5 decide alone. Every other major, including one below 3, goes on to the full
// version comparison.
CORE_CONTROL_GENERATION core_control_generation(const CORE_HOST_VERSION* version) {
  switch (version->major) {
    case 3: return CORE_GEN_3;
    case 4: return CORE_GEN_4;
    case 5: return CORE_GEN_5;
    default: break;
  }
  // 7.1.431 is the first version to get the G7E table; 7.1.430 and major 6 get the G6 one.
  return core_version_at_least(version, 7, 1, 431) ? CORE_GEN_7E : CORE_GEN_6;
}

// The row is found by the enum's value, so the rows of tables must stand in the order of
// CORE_CONTROL_GENERATION. The result points into static data: it stays valid and must not be
// freed.
const CORE_CONTROL_TABLES* core_control_tables(CORE_CONTROL_GENERATION generation) {
  if (generation < 0 || generation >= CORE_GEN_COUNT) {
    return nullptr;
  }
  return &tables[generation];
}

// The reverse of a table's types: the index found is the message's CORE_CONTROL_MESSAGE value, or
// -1 when this generation does not use the type. For example, 0x010B gives 5 with the G6 and G7E
// tables but -1 with the G5 one.
int core_control_message_of_type(const CORE_CONTROL_TABLES* t, uint16_t type) {
  // Without this check the value would match the first unused column, which is index 4 in the G3
  // table.
  if (type == CORE_CONTROL_TYPE_NONE) {
    return -1;
  }
  for (int i = 0; i < CORE_MSG_COUNT; ++i) {
    if (t->types[i] == type) {
      return i;
    }
  }
  return -1;
}

namespace {
// Payload layouts of the client's fixed messages (byte offsets; little-endian).
namespace invalidate_ref_frames {
constexpr size_t kFirstFrame = 0;  // u64
constexpr size_t kLastFrame = 8;   // u64
constexpr size_t kZero = 16;       // u64
}  // namespace invalidate_ref_frames

namespace loss_stats {
// Words whose value is the same in every message, around the u64 last good frame number.
struct FixedWord {
  size_t at;
  uint32_t value;
};
// Together with the u64 at 12 to 19 these words cover bytes 0 to 31 without a gap, so the builder
// leaves no byte of the message unset.
constexpr FixedWord kFixedWords[] = {{0, 0}, {4, 50}, {8, 1000}, {20, 0}, {24, 0}, {28, 20}};
constexpr size_t kLastGoodFrame = 12;  // u64
}  // namespace loss_stats

namespace periodic_ping {
constexpr size_t kMarker = 0;  // u16
constexpr uint16_t kMarkerValue = 4;
constexpr size_t kZero32 = 2;  // u32
constexpr size_t kZero16 = 6;  // u16
}  // namespace periodic_ping

namespace ltr_ack {
constexpr size_t kFrame = 0;  // u32
constexpr size_t kZero = 4;   // u32
}  // namespace ltr_ack

// Multi-byte fields big-endian.
namespace frame_fec_status {
constexpr size_t kCurrentFrame = 0;  // u32
// This field and those up to kParityReceived are u16, which is why the offsets go up in steps of
// 2.
constexpr size_t kHighestSeqReceived = 4;
constexpr size_t kNextContiguousSeq = 6;
constexpr size_t kMissingPackets = 8;
constexpr size_t kDataShards = 10;
constexpr size_t kParityShards = 12;
constexpr size_t kDataReceived = 14;
constexpr size_t kParityReceived = 16;
constexpr size_t kFecPercentage = 18;  // u8 from here on
constexpr size_t kCurrentBlock = 19;
constexpr size_t kBlockCount = 20;
// The last field is one byte at offset 20, which makes 21 bytes in all. Moving it without
// adjusting the public length, by which callers can size their buffer, stops the build.
static_assert(kBlockCount + 1 == CORE_FRAME_FEC_STATUS_LENGTH);
}  // namespace frame_fec_status

// Framings: a type (u16), then on TCP and inside an encrypted message a payload length (u16).
constexpr size_t kTypeAt = CORE_CONTROL_OFFSET_TYPE;
constexpr size_t kLengthAt = CORE_CONTROL_OFFSET_LENGTH;
// A plain message has no length field; its size is that of the packet that carries it.
constexpr int kPlainHeaderBytes = CORE_CONTROL_TYPE_BYTES;
constexpr int kLengthHeaderBytes = CORE_CONTROL_LENGTH_HEADER_BYTES;

// The encrypted message: its 4-byte header (type and length), the sequence number, the tag, then
// the ciphertext of the inner message (type, length, payload).
namespace encrypted {
constexpr size_t kSequenceAt = CORE_CONTROL_OFFSET_SEQUENCE;
constexpr size_t kTagAt = CORE_CONTROL_OFFSET_TAG;
constexpr size_t kCipherAt = CORE_CONTROL_OFFSET_CIPHERTEXT;
// The declared length counts the sequence number, the tag and the ciphertext.
constexpr int kDeclaredBeforeCipher = CORE_CONTROL_SEQUENCE_BYTES + CORE_GCM_TAG_LENGTH;
}  // namespace encrypted

namespace iv_layout {
constexpr int kGcmBytes = CORE_GCM_IV_LENGTH;
// Both IV forms are built in buffers of this size, so it must not become smaller than kGcmBytes.
constexpr int kLegacyBytes = CORE_AES_BLOCK_LENGTH;
constexpr size_t kSideAt = 10;  // 'H' from the host, 'C' from the client
constexpr size_t kChannelAt = 11;
}  // namespace iv_layout
}  // namespace

// Writes 24 bytes; out must have room for them.
void core_control_build_invalidate_ref_frames(uint8_t* out, uint64_t firstFrame, uint64_t lastFrame) {
  base::store_le64(out + invalidate_ref_frames::kFirstFrame, firstFrame);
  base::store_le64(out + invalidate_ref_frames::kLastFrame, lastFrame);
  base::store_le64(out + invalidate_ref_frames::kZero, 0);
}

// The fixed words and the frame number do not overlap, so the order of the stores does not matter.
// Writes 32 bytes.
void core_control_build_loss_stats(uint8_t* out, uint64_t lastGoodFrame) {
  for (const loss_stats::FixedWord& word : loss_stats::kFixedWords) base::store_le32(out + word.at, word.value);
  base::store_le64(out + loss_stats::kLastGoodFrame, lastGoodFrame);
}

// Writes 8 bytes. The u32 sits at offset 2, off its natural alignment, so the fields go out
// through byte stores and not as a struct.
void core_control_build_periodic_ping(uint8_t* out) {
  base::store_le16(out + periodic_ping::kMarker, periodic_ping::kMarkerValue);
  base::store_le32(out + periodic_ping::kZero32, 0);
  base::store_le16(out + periodic_ping::kZero16, 0);
}

void core_control_build_ltr_ack(uint8_t* out, uint32_t frame) {
  base::store_le32(out + ltr_ack::kFrame, frame);
  base::store_le32(out + ltr_ack::kZero, 0);
}

// Unlike the other builders this one stores big-endian: frame 258 goes out as 00 00 01 02, where
// core_control_build_ltr_ack would write 02 01 00 00.
void core_control_build_frame_fec_status(uint8_t* out, const CORE_FRAME_FEC_STATUS& status) {
  namespace at = frame_fec_status;
  base::store_be32(out + at::kCurrentFrame, status.currentFrame);
  base::store_be16(out + at::kHighestSeqReceived, status.highestSeqReceived);
  base::store_be16(out + at::kNextContiguousSeq, status.nextContiguousSeq);
  base::store_be16(out + at::kMissingPackets, status.missingPackets);
  base::store_be16(out + at::kDataShards, status.dataShards);
  base::store_be16(out + at::kParityShards, status.parityShards);
  base::store_be16(out + at::kDataReceived, status.dataReceived);
  base::store_be16(out + at::kParityReceived, status.parityReceived);
  out[at::kFecPercentage] = status.fecPercentage;
  out[at::kCurrentBlock] = status.currentBlock;
  out[at::kBlockCount] = status.blockCount;
}

int core_control_frame_plain(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity) {
  if (length < 0 || capacity < length + kPlainHeaderBytes) {
    return -1;
  }
  base::store_le16(out + kTypeAt, type);
  // memcpy must not be given a null pointer even for 0 bytes, so this check is what lets a message
  // without a payload pass null.
  if (length > 0) {
    std::memcpy(out + kPlainHeaderBytes, payload, static_cast<size_t>(length));
  }
  return length + kPlainHeaderBytes;
}

int core_control_frame_tcp(uint16_t type, const uint8_t* payload, int length, uint8_t* out, int capacity) {
  // The length field has 16 bits: a payload of 65536 bytes would be announced as 0 and the reader
  // would lose its place in the TCP stream.
  if (length < 0 || length > UINT16_MAX || capacity < length + kLengthHeaderBytes) {
    return -1;
  }
  base::store_le16(out + kTypeAt, type);
  // Counts the payload without the header: 3 payload bytes are announced as 3 and the function
  // returns 7. core_control_transact reads the host's answer by the same rule, first the header
  // and then that many bytes.
  base::store_le16(out + kLengthAt, static_cast<uint16_t>(length));
  if (length > 0) {
    std::memcpy(out + kLengthHeaderBytes, payload, static_cast<size_t>(length));
  }
  return length + kLengthHeaderBytes;
}

void core_control_build_iv(uint32_t encryptionEnabled, uint32_t sequence, bool fromHost, uint8_t* iv, int* ivLength) {
  // Clears the full legacy size whichever form follows, so iv must have that much room even when
  // the shorter length is returned.
  std::memset(iv, 0, iv_layout::kLegacyBytes);
  if (encryptionEnabled & CORE_ENCRYPTION_CONTROL) {
    base::store_le32(iv, sequence);
    // GCM must not use one IV twice under the same key. The side byte keeps the client's message 5
    // (05 00 00 00, six zeros, 'C', 'C') apart from the host's message 5, which has 'H' at byte
    // 10.
    iv[iv_layout::kSideAt] = fromHost ? 'H' : 'C';
    iv[iv_layout::kChannelAt] = 'C';
    *ivLength = iv_layout::kGcmBytes;
  } else {
    iv[0] = static_cast<uint8_t>(sequence);
    *ivLength = iv_layout::kLegacyBytes;
  }
}

// Builds the inner message in a scratch buffer, then encrypts it into out behind the outer header,
// sequence number and tag. core_control_send_enet calls this under its send lock and uses up a
// sequence number even when the call fails, so a number is not taken again for the next message.
int core_control_frame_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key, uint32_t encryptionEnabled,
                                 uint32_t sequence, uint16_t type, const uint8_t* payload, int length, uint8_t* out,
                                 int capacity) {
  // The overhead stands for the sequence number, the tag and the inner header. The outer header is
  // not part of it, so the capacity check adds that separately, while the 16-bit limit applies to
  // the declared length, which leaves it out.
  if (length < 0 || length + CORE_ENCRYPTED_CONTROL_OVERHEAD > UINT16_MAX ||
      capacity < length + kLengthHeaderBytes + CORE_ENCRYPTED_CONTROL_OVERHEAD) {
    return -1;
  }
  // Plain inner message: type, length, payload.
  int innerLength = length + kLengthHeaderBytes;
  uint8_t stackInner[512];
  // A payload of up to 508 bytes fits the stack buffer with its 4-byte header; from 509 on the
  // heap is used.
  uint8_t* inner = innerLength <= static_cast<int>(sizeof(stackInner)) ? stackInner : new uint8_t[innerLength];
  base::store_le16(inner + kTypeAt, type);
  base::store_le16(inner + kLengthAt, static_cast<uint16_t>(length));
  if (length > 0) {
    std::memcpy(inner + kLengthHeaderBytes, payload, static_cast<size_t>(length));
  }
  base::store_le16(out + kTypeAt, CORE_CONTROL_TYPE_ENCRYPTED);
  base::store_le16(out + kLengthAt, static_cast<uint16_t>(length + CORE_ENCRYPTED_CONTROL_OVERHEAD));
  base::store_le32(out + encrypted::kSequenceAt, sequence);
  uint8_t iv[iv_layout::kLegacyBytes];
  int ivLength;
  core_control_build_iv(encryptionEnabled, sequence, false, iv, &ivLength);
  int cipherLength = 0;
  bool ok = core_cipher_encrypt(cipher, CORE_CIPHER_AES_GCM, 0, key, CORE_AES_KEY_LENGTH, iv, ivLength,
                                out + encrypted::kTagAt, CORE_GCM_TAG_LENGTH, inner, innerLength,
                                out + encrypted::kCipherAt, &cipherLength);
  // The cipher's result is kept in ok so that the heap buffer is freed on success and failure
  // alike before the return.
  if (inner != stackInner) {
    delete[] inner;
  }
  return ok ? static_cast<int>(encrypted::kCipherAt) + cipherLength : -1;
}

// Each check makes the reads after it possible, so their order matters. The three outputs are set
// only on CORE_CONTROL_OPEN_OK, and payload then points into plain, so it is valid only as long as
// the caller keeps that buffer unchanged.
CORE_CONTROL_OPEN_RESULT core_control_open_encrypted(CORE_CIPHER_CONTEXT* cipher, const uint8_t* key,
                                                     uint32_t encryptionEnabled, const uint8_t* packet, int length,
                                                     uint8_t* plain, int capacity, uint16_t* innerType,
                                                     const uint8_t** payload, int* payloadLength) {
  if (length < kPlainHeaderBytes) return CORE_CONTROL_OPEN_RUNT;
  // Comes before the minimum size check so that a short plain message is reported as unencrypted
  // and not as a damaged encrypted one.
  if (base::load_le16(packet + kTypeAt) != CORE_CONTROL_TYPE_ENCRYPTED) return CORE_CONTROL_OPEN_UNENCRYPTED;
  if (length < CORE_CONTROL_ENCRYPTED_MIN_BYTES) return CORE_CONTROL_OPEN_RUNT_ENCRYPTED;
  int declared = base::load_le16(packet + kLengthAt);
  // The declared length is the sender's claim and must fit what arrived: with 40 bytes received,
  // 36 passes and 37 is refused. Bytes beyond the declared end are ignored.
  if (declared + kLengthHeaderBytes > length) return CORE_CONTROL_OPEN_LENGTH_EXCEEDS;
  // Leaves room for at least the inner type and length in the ciphertext, so the payload length
  // worked out below cannot be negative.
  if (declared < CORE_ENCRYPTED_CONTROL_OVERHEAD) return CORE_CONTROL_OPEN_RUNT_LENGTH;
  uint32_t sequence = base::load_le32(packet + encrypted::kSequenceAt);
  int cipherLength = declared - encrypted::kDeclaredBeforeCipher;
  // A plain buffer that is too small shares its result code with a failed decryption.
  if (capacity < cipherLength) return CORE_CONTROL_OPEN_DECRYPT_FAILED;
  uint8_t iv[iv_layout::kLegacyBytes];
  int ivLength;
  core_control_build_iv(encryptionEnabled, sequence, true, iv, &ivLength);
  int plainLength = 0;
  // The tag is checked here: a wrong key, another IV form than the sender's or a changed byte
  // makes the call fail, and what plain then holds must not be used.
  if (!core_cipher_decrypt(cipher, CORE_CIPHER_AES_GCM, 0, key, CORE_AES_KEY_LENGTH, iv, ivLength,
                           packet + encrypted::kTagAt, CORE_GCM_TAG_LENGTH, packet + encrypted::kCipherAt, cipherLength,
                           plain, &plainLength)) {
    return CORE_CONTROL_OPEN_DECRYPT_FAILED;
  }
  *innerType = base::load_le16(plain + kTypeAt);
  *payload = plain + kLengthHeaderBytes;
  *payloadLength = plainLength - kLengthHeaderBytes;
  return CORE_CONTROL_OPEN_OK;
}

void core_control_read_rumble(const uint8_t* payload, int length, CORE_CONTROL_RUMBLE* out) {
  Reader r(payload, length);
  // The first four bytes are passed over, so a full rumble payload takes 10 bytes; the trigger
  // rumble below starts directly with the controller.
  r.skip(4);
  out->controller = r.u16();
  out->lowFrequency = r.u16();
  out->highFrequency = r.u16();
}

void core_control_read_trigger_rumble(const uint8_t* payload, int length, CORE_CONTROL_TRIGGER_RUMBLE* out) {
  Reader r(payload, length);
  out->controller = r.u16();
  out->left = r.u16();
  out->right = r.u16();
}

void core_control_read_motion_request(const uint8_t* payload, int length, CORE_CONTROL_MOTION_REQUEST* out) {
  Reader r(payload, length);
  out->controller = r.u16();
  out->reportRateHz = r.u16();
  out->motionKind = r.u8();
}

void core_control_read_led(const uint8_t* payload, int length, CORE_CONTROL_LED* out) {
  Reader r(payload, length);
  out->controller = r.u16();
  out->red = r.u8();
  out->green = r.u8();
  out->blue = r.u8();
}

void core_control_read_adaptive_triggers(const uint8_t* payload, int length, CORE_CONTROL_ADAPTIVE_TRIGGERS* out) {
  Reader r(payload, length);
  out->controller = r.u16();
  out->eventFlags = r.u8();
  out->leftKind = r.u8();
  out->rightKind = r.u8();
  // A full payload is 25 bytes: 5 before the two blocks of 10. With 12 bytes, left gets 7 and
  // three zeros, and right is all zeros.
  r.bytes(out->left, 10);
  r.bytes(out->right, 10);
}

void core_control_read_hdr_mode(const uint8_t* payload, int length, bool alternativeHost, CORE_CONTROL_HDR_MODE* out) {
  Reader r(payload, length);
  out->enabled = r.u8() != 0 ? 1 : 0;
  // Follows from the kind of host and not from the payload's size, so a short payload still sets
  // it and the values that did not arrive read 0.
  out->hasMetadata = alternativeHost;
  std::memset(&out->metadata, 0, sizeof(out->metadata));
  if (alternativeHost) {
    for (auto& value : out->metadata.values) {
      value = r.u16();
    }
  }
}

// The payload's size picks the form: four bytes or more are a big-endian u32, anything shorter a
// little-endian u16. So 00 00 01 02 and 02 01 both give 258, and is32Bit has to be passed on with
// the reason to tell them apart.
uint32_t core_control_read_termination(const uint8_t* payload, int length, bool* is32Bit) {
  if (length >= 4) {
    *is32Bit = true;
    return base::load_be32(payload);
  }
  *is32Bit = false;
  Reader r(payload, length);
  return r.u16();
}

int core_control_termination_code(uint32_t reason, bool is32Bit, bool frameSeen) {
  // Each width has its own value for a normal end; one that arrives in the other width is not
  // taken as normal here. A normal end counts as success only if a frame was seen.
  if ((is32Bit && reason == CORE_TERMINATION_NORMAL) || (!is32Bit && reason == CORE_TERMINATION_NORMAL_16)) {
    return frameSeen ? 0 : CORE_TERM_ENDED_EARLY;
  }
  if (reason == CORE_TERMINATION_PROTECTED_CONTENT) return CORE_TERM_PROTECTED_CONTENT;
  if (reason == CORE_TERMINATION_FRAME_CONVERSION) return CORE_TERM_FRAME_CONVERSION;
  // Other reasons pass through as they are. A 16-bit one stays positive, while a 32-bit one with
  // its top bit set turns negative, as 0xFFFFFFFF becomes -1.
  return static_cast<int>(reason);
}
