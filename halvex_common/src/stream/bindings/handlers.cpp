/*
 * Keeps a frame's chunk list off the heap while it is short, and formats the audio configuration
 * with all eight mapping entries, whatever the channel count.
 */
#include "stream/bindings/handlers.hpp"

namespace halvex::stream {

void FrameChunks::push_back(const FrameChunk& chunk) {
  if (count_ < kInline) {
    inline_[count_++] = chunk;
    return;
  }
  // The fifth chunk copies the first four over, because data() then reads only the vector, which
  // must hold them all.
  if (count_ == kInline) spill_.assign(inline_.begin(), inline_.end());
  spill_.push_back(chunk);
  ++count_;
}

std::string to_string(const OpusMultistreamConfig& c) {
  std::string mapping_text;
  for (std::size_t i = 0; i < c.mapping.size(); ++i) {
    if (i) mapping_text += ", ";
    mapping_text += std::to_string(c.mapping[i]);
  }
  return "OpusMultistreamConfig { sample_rate: " + std::to_string(c.sample_rate) +
         ", channel_count: " + std::to_string(c.channel_count) + ", streams: " + std::to_string(c.streams) +
         ", coupled_streams: " + std::to_string(c.coupled_streams) +
         ", samples_per_frame: " + std::to_string(c.samples_per_frame) + ", mapping: [" + mapping_text + "] }";
}

}  // namespace halvex::stream
