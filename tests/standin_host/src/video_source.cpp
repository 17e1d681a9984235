#include "video_source.h"

#include <algorithm>

#include "video_frames_file.h"
#include "video_packetizer.h"

namespace standin {

std::unique_ptr<VideoSource> VideoSource::open(const Options& o, const Negotiated& n, int fps, std::string* error) {
  std::unique_ptr<VideoSource> s(new VideoSource());
  s->media_ = o.media;
  s->codec_ = n.codec;
  s->gop_ = o.gop;
  s->frame_bytes_ = o.frame_bytes;
  s->key_frame_bytes_ = o.key_frame_bytes;
  if (o.media == Options::Media::Synthetic) return s;
  VideoEncoderParams p;
  p.codec = n.codec;
  p.width = encodable_dimension(n.width, 1280);
  p.height = encodable_dimension(n.height, 720);
  p.fps = std::max(1, fps);
  p.slices = std::max(1, n.slices);
  p.bit_depth = o.video_depth;
  p.key_interval = o.gop > 0 ? o.gop : 2 * p.fps;
  p.picture = o.picture;
  p.bitrate_kbps = n.bitrate_kbps;
  if (!o.video_frames.empty()) {
    auto stored = read_stored_frames(o.video_frames, error);
    if (!stored) return nullptr;
    if (stored->codec != n.codec || stored->width != p.width || stored->height != p.height) {
      *error = o.video_frames + " holds " + std::string(codec_name(stored->codec)) + " " +
               std::to_string(stored->width) + "x" + std::to_string(stored->height) + ", the stream is " +
               std::string(codec_name(n.codec)) + " " + std::to_string(p.width) + "x" + std::to_string(p.height);
      return nullptr;
    }
    for (StoredFrames::Unit& unit : stored->units) {
      SourcePicture picture;
      picture.bytes = std::move(unit.bytes);
      picture.key = unit.key;
      s->kept_.push_back(std::move(picture));
    }
    s->params_ = p;
    s->replay_at_ = 0;
    return s;
  }
  s->encoder_ = VideoEncoder::open(p, error);
  if (!s->encoder_) return nullptr;
  s->params_ = p;
  s->loops_ = p.picture == PictureKind::Game && p.key_interval > 0;
  return s;
}

namespace {
// The interval kept is the one that begins with this key frame: the rate control has found its
// level by then.
constexpr int kKeptInterval = 2;
}  // namespace

std::optional<SourcePicture> VideoSource::replay(uint32_t frame, bool force_key) {
  if (force_key) replay_at_ = 0;
  SourcePicture out = kept_[*replay_at_];
  out.source_frame = frame;
  replay_at_ = (*replay_at_ + 1) % kept_.size();
  return out;
}

std::optional<SourcePicture> VideoSource::next(uint32_t frame, bool force_key, std::string* error) {
  SourcePicture out;
  error->clear();
  if (replay_at_) return replay(frame, force_key);
  if (!encoder_) {
    out.source_frame = frame;
    out.key = force_key || (gop_ > 0 && (frame - 1) % static_cast<uint32_t>(gop_) == 0);
    out.bytes = make_picture(codec_, frame, out.key, out.key ? key_frame_bytes_ : frame_bytes_);
    return out;
  }
  auto encoded = encoder_->encode(frame, force_key, error);
  if (!encoded) return std::nullopt;
  out.bytes = std::move(encoded->bytes);
  out.key = encoded->key;
  out.source_frame = encoded->source_frame;
  out.marker = encoded->marker;
  if (!loops_) return out;
  if (out.key) {
    if (!kept_.empty() && !force_key) {
      // The kept interval is whole: from here on it is sent again instead of this new key frame,
      // whose pictures would predict from another start. The encoder has done its work.
      encoder_.reset();
      replay_at_ = 0;
      return replay(frame, false);
    }
    // A forced key frame starts the interval to keep again.
    kept_.clear();
    if (++keys_seen_ >= kKeptInterval) kept_.push_back(out);
  } else if (!kept_.empty()) {
    kept_.push_back(out);
  }
  return out;
}

}  // namespace standin
