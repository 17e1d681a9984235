// Pictures for the video path's tests and benchmarks: Annex B NAL units built from their header
// bytes, and whole H.264 key and predicted frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Annex B NAL unit: 4-byte start code, header bytes, then `body` bytes that are never 0 (so no
// start code hides in them).
inline Bytes nal(std::initializer_list<uint8_t> head, int body = 0, uint32_t seed = 0) {
  Bytes out{0, 0, 0, 1};
  out.insert(out.end(), head);
  for (int i = 0; i < body; ++i) out.push_back(static_cast<uint8_t>(1 + (seed * 31u + i * 7u) % 255u));
  return out;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// H.264 pictures: a key frame with parameter sets and an IDR slice, or one predicted slice.
inline Bytes h264_key_frame(int sliceBytes, uint32_t seed = 0) {
  return concat({nal({0x67, 0x42, 0x00, 0x1f}), nal({0x68, 0xce, 0x3c, 0x80}), nal({0x65, 0x88}, sliceBytes, seed)});
}
inline Bytes h264_predicted_frame(int sliceBytes, uint32_t seed = 0) {
  return nal({0x41, 0x9a}, sliceBytes, seed);
}
