/*
 * Decides for a single packet whether the host leaves it out, and maps the loss names of the
 * options to the enum and back. The decision depends on the packet and the pattern alone, with no
 * state kept between calls. The two modes that deny the client all video ignore the frame range.
 */
#include "loss_pattern.h"

#include <charconv>

#include "video_packetizer.h"

namespace standin {

bool LossPattern::drops(const VideoPacket& p) const {
  switch (video) {
    case Video::None: return false;
    case Video::NoVideo: return true;
    case Video::DropData: return applies(p.frame) && !p.parity && p.shard == data_index;
    case Video::BeyondParity:
      // One more shard than the parity can stand in for, data shards first.
      return applies(p.frame) && p.shard <= p.parity_shards;
    case Video::NoFrame:
      // The last data packet and all parity of every block: no block can ever complete.
      return p.parity || p.shard == p.data_shards - 1;
  }
  return false;
}

std::optional<LossPattern::Video> parse_video_loss(std::string_view text, int* data_index) {
  if (text == "none") return LossPattern::Video::None;
  if (text == "beyond-parity") return LossPattern::Video::BeyondParity;
  if (text == "no-video") return LossPattern::Video::NoVideo;
  if (text == "no-frame") return LossPattern::Video::NoFrame;
  constexpr std::string_view prefix = "drop-data:";
  if (text.substr(0, prefix.size()) == prefix) {
    std::string_view n = text.substr(prefix.size());
    int k = -1;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), k);
    // The number must fill the rest of the text: "drop-data:3" gives 3, while "drop-data:",
    // "drop-data:3x" and "drop-data:-1" are refused and leave *data_index alone.
    if (ec != std::errc() || p != n.data() + n.size() || k < 0) return std::nullopt;
    *data_index = k;
    return LossPattern::Video::DropData;
  }
  return std::nullopt;
}

std::string_view video_loss_name(LossPattern::Video v) {
  switch (v) {
    case LossPattern::Video::None: return "none";
    // The index is not part of the name, so this text does not parse back.
    case LossPattern::Video::DropData: return "drop-data";
    case LossPattern::Video::BeyondParity: return "beyond-parity";
    case LossPattern::Video::NoVideo: return "no-video";
    case LossPattern::Video::NoFrame: return "no-frame";
  }
  return "?";
}

}  // namespace standin
