// Where the host's video pictures come from: synthetic codec-shaped byte patterns, or the test
// pattern encoded for real. The game-like picture is encoded live for its first key-frame
// intervals only: once the encoder's rate has settled, one whole interval (a key frame and the
// pictures that follow it) is kept and sent over and over, a forced key frame starting it again,
// so the host spends its CPU on the encoder only while the stream starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "options.h"
#include "sdp.h"
#include "test_pattern.h"
#include "video_encoder.h"

namespace standin {

struct SourcePicture {
  Bytes bytes;
  bool key = false;
  uint32_t source_frame = 0;          // the frame number the picture was made for
  std::optional<MarkerPlace> marker;  // real media only
};

class VideoSource {
 public:
  // The source for a negotiated stream at fps; absent with the reason when the encoder fails.
  static std::unique_ptr<VideoSource> open(const Options& options, const Negotiated& negotiated, int fps,
                                           std::string* error);

  // Frame numbers start at 1; a forced frame is a key frame. None, with *error empty, while
  // the encoder still holds the picture (it then comes with a later call).
  std::optional<SourcePicture> next(uint32_t frame, bool force_key, std::string* error);

  Options::Media media() const { return media_; }
  // The encoder's settings with real media; absent with synthetic media.
  const VideoEncoderParams* encoder_params() const { return params_ ? &*params_ : nullptr; }

 private:
  VideoSource() = default;
  Options::Media media_ = Options::Media::Synthetic;
  Codec codec_ = Codec::H264;
  int gop_ = 0, frame_bytes_ = 0, key_frame_bytes_ = 0;
  std::optional<SourcePicture> replay(uint32_t frame, bool force_key);

  std::optional<VideoEncoderParams> params_;
  std::unique_ptr<VideoEncoder> encoder_;
  // The game-like picture: key frames seen while encoding live, the interval being kept, and once
  // it is whole, the next picture of it to send.
  bool loops_ = false;
  int keys_seen_ = 0;
  std::vector<SourcePicture> kept_;
  std::optional<size_t> replay_at_;
};

}  // namespace standin
