/*
 * Packs and unpacks single AES-GCM frames for RTSP text. Sealing and opening derive the IV from
 * the sequence number in the header and the sender's direction letter, so a frame opens only with
 * the letter it was sealed with. A stream reader first asks for the frame's total length, collects
 * that many bytes, and then opens exactly one frame.
 */
#include "rtsp_crypt.h"

namespace standin {

std::array<uint8_t, 12> rtsp_frame_iv(uint32_t sequence, char direction) {
  std::array<uint8_t, 12> iv{};
  // Sequence 0x01020304 gives the IV bytes 04 03 02 01, although the header carries it as 01 02 03
  // 04.
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(sequence >> (8 * i));
  iv[10] = static_cast<uint8_t>(direction);
  iv[11] = 'R';
  return iv;
}

std::optional<Bytes> rtsp_seal(const Key16& key, uint32_t sequence, char direction, std::string_view plain) {
  auto iv = rtsp_frame_iv(sequence, direction);
  uint8_t tag[16];
  auto cipher =
      gcm_encrypt(key, iv.data(), iv.size(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), tag);
  if (!cipher) return std::nullopt;
  Bytes out;
  // The length shares its word with the encrypted bit: 5 bytes of text give 0x80000005, so the
  // text must stay below 2^31 bytes.
  put_u32be(out, static_cast<uint32_t>(plain.size()) | 0x80000000u);
  put_u32be(out, sequence);
  out.insert(out.end(), tag, tag + 16);
  out.insert(out.end(), cipher->begin(), cipher->end());
  return out;
}

std::string_view rtsp_open_error_text(RtspOpenError e) {
  switch (e) {
    case RtspOpenError::None: return "none";
    case RtspOpenError::TooSmall: return "encrypted header too small";
    case RtspOpenError::NotEncrypted: return "unencrypted message";
    case RtspOpenError::Partial: return "partial encrypted message";
    case RtspOpenError::Excess: return "encrypted message with excess data";
    case RtspOpenError::DecryptFailed: return "decryption failed";
  }
  return "?";
}

RtspOpened rtsp_open(const Key16& key, const uint8_t* data, size_t len, char direction) {
  RtspOpened r;
  // A bare header of exactly 24 bytes is refused too, so a frame needs at least one ciphertext
  // byte.
  if (len <= kRtspFrameHeader) {
    r.error = RtspOpenError::TooSmall;
    return r;
  }
  if (!(data[0] & 0x80)) {
    r.error = RtspOpenError::NotEncrypted;
    return r;
  }
  size_t body = get_u32be(data, len, 0) & 0x7FFFFFFFu;
  if (len < kRtspFrameHeader + body) {
    r.error = RtspOpenError::Partial;
    return r;
  }
  if (len > kRtspFrameHeader + body) {
    r.error = RtspOpenError::Excess;
    return r;
  }
  r.sequence = get_u32be(data, len, 4);
  auto iv = rtsp_frame_iv(r.sequence, direction);
  // The tag lies in header bytes 8 to 23, after length and sequence.
  auto plain = gcm_decrypt(key, iv.data(), iv.size(), data + kRtspFrameHeader, body, data + 8);
  if (!plain) {
    r.error = RtspOpenError::DecryptFailed;
    return r;
  }
  r.plain.assign(plain->begin(), plain->end());
  return r;
}

size_t rtsp_frame_total(const uint8_t header[4]) {
  // A header starting 80 00 00 05 gives 24 + 5 = 29.
  if (!(header[0] & 0x80)) return 0;
  return kRtspFrameHeader + (get_u32be(header, 4, 0) & 0x7FFFFFFFu);
}

}  // namespace standin
