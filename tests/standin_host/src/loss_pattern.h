// Losses the host puts on its own media, so that the client's repair and give-up paths can be
// driven on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct VideoPacket;

struct LossPattern {
  enum class Video { None, DropData, BeyondParity, NoVideo, NoFrame };
  Video video = Video::None;
  int data_index = 0;       // DropData: the data packet dropped in every block
  int audio_index = -1;     // data packet 0..3 dropped in every audio block; -1 none
  uint32_t from_frame = 1;  // first frame the video loss applies to
  uint32_t every = 1;       // then every n-th frame

  bool applies(uint32_t frame) const { return frame >= from_frame && (frame - from_frame) % every == 0; }
  // Whether this packet of a frame is left out.
  bool drops(const VideoPacket& p) const;
  bool drops_audio(int index_in_block, bool parity) const { return !parity && index_in_block == audio_index; }
};

// "none", "drop-data:K", "beyond-parity", "no-video", "no-frame".
std::optional<LossPattern::Video> parse_video_loss(std::string_view text, int* data_index);
std::string_view video_loss_name(LossPattern::Video v);

}  // namespace standin
