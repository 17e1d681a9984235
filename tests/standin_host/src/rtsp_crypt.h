// The encrypted RTSP framing of "rtspenc://" sessions: a 24-byte header (length with the top bit
// set, sequence number, AES-GCM tag; big-endian) in front of the AES-128-GCM ciphertext.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "aes.h"
#include "bytes.h"

namespace standin {

constexpr char kFromClient = 'C';
constexpr char kFromHost = 'H';
constexpr size_t kRtspFrameHeader = 24;

// IV: sequence number little-endian, six zero bytes, the direction letter, then 'R'.
std::array<uint8_t, 12> rtsp_frame_iv(uint32_t sequence, char direction);

std::optional<Bytes> rtsp_seal(const Key16& key, uint32_t sequence, char direction, std::string_view plain);

enum class RtspOpenError { None, TooSmall, NotEncrypted, Partial, Excess, DecryptFailed };
std::string_view rtsp_open_error_text(RtspOpenError e);

struct RtspOpened {
  RtspOpenError error = RtspOpenError::None;
  uint32_t sequence = 0;
  std::string plain;
};
RtspOpened rtsp_open(const Key16& key, const uint8_t* data, size_t len, char direction);

// Total length of a frame from its first four bytes; 0 when the encrypted bit is not set.
size_t rtsp_frame_total(const uint8_t header[4]);

}  // namespace standin
