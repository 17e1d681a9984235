// Real H.264 and HEVC for the host's video stream: the test pattern (or the game-like picture) of
// every frame encoded
// with libavcodec's libx264 or libx265 for low latency (fastest preset, zero-latency tuning, no
// B-frames), with the slices per frame the client asked for and a key frame at a fixed interval
// or whenever one is forced. The access units are Annex B with the parameter sets in front of
// every key frame. Each picture in gives its access unit at once, except that x265 cutting a
// picture into several slices hands each one out a picture later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bytes.h"
#include "game_pattern.h"
#include "sdp.h"
#include "test_pattern.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace standin {

struct VideoEncoderParams {
  Codec codec = Codec::H264;  // H264 or HEVC
  int width = 1280, height = 720;
  int fps = 60;
  int slices = 1;
  int bit_depth = 8;       // 8, or 10 for Main 10 / High 10
  int key_interval = 120;  // frames between key frames; 0 only the first and forced ones
  PictureKind picture = PictureKind::Quadrants;
  // The game-like picture is encoded at this rate, with room for four frames' worth of it at a
  // time, as a streaming host does; 0, and always for the quadrants, a constant quality instead.
  int bitrate_kbps = 0;
};

struct EncodedPicture {
  Bytes bytes;  // Annex B access unit
  bool key = false;
  uint32_t source_frame = 0;  // the frame whose pattern it shows
  MarkerPlace marker;         // where that frame's marker is
};

class VideoEncoder {
 public:
  // The encoder, or absent with the reason in *error.
  static std::unique_ptr<VideoEncoder> open(const VideoEncoderParams& params, std::string* error);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes the pattern of frame (numbered from 1); force_key makes it an IDR picture. Gives the
  // access unit that is ready, or none: with *error empty while the encoder still holds it.
  std::optional<EncodedPicture> encode(uint32_t frame, bool force_key, std::string* error);
  const VideoEncoderParams& params() const { return params_; }

 private:
  explicit VideoEncoder(const VideoEncoderParams& params) : params_(params) {}
  VideoEncoderParams params_;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::unique_ptr<GamePattern> game_;
};

// Picture sizes the encoders take: even, and at least 16 by 16.
int encodable_dimension(int requested, int fallback);

}  // namespace standin
