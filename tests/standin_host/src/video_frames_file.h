// Access units made beforehand, kept in a file for a host that sends them instead of encoding: a
// benchmark encodes a busy picture once and the host, started anew for every stream, only reads
// it. The file: "OVF1", the codec (0 H.264, 1 HEVC), width and height (u16 little-endian), then
// per unit a key byte (1 for a key frame), its length (u32 little-endian) and its bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "sdp.h"

namespace standin {

struct StoredFrames {
  Codec codec = Codec::H264;
  int width = 0, height = 0;
  struct Unit {
    Bytes bytes;
    bool key = false;
  };
  std::vector<Unit> units;  // a key frame first
};

bool write_stored_frames(const std::string& path, const StoredFrames& frames, std::string* error);
// The frames, or none with the reason in *error: unreadable, cut short, empty or not starting
// with a key frame.
std::optional<StoredFrames> read_stored_frames(const std::string& path, std::string* error);

}  // namespace standin
