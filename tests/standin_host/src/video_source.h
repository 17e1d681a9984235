// Where the host's video pictures come from: synthetic codec-shaped byte patterns, or the test
// pattern encoded for real.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
  const VideoEncoderParams* encoder_params() const { return encoder_ ? &encoder_->params() : nullptr; }

 private:
  VideoSource() = default;
  Options::Media media_ = Options::Media::Synthetic;
  Codec codec_ = Codec::H264;
  int gop_ = 0, frame_bytes_ = 0, key_frame_bytes_ = 0;
  std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace standin
