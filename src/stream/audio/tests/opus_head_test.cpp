#include "stream/audio/opus_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"

namespace orvane::stream::audio {
namespace {

using halvex::stream::OpusMultistreamConfig;

TEST(OpusHead, BytesForTheHostLayouts) {
  struct Case {
    OpusMultistreamConfig config;
    std::string hex;  // written out by hand from the header layout
  };
  const std::vector<Case> cases = {
      // Stereo, one coupled stream: family 0, 19 bytes, 48000 = 0x0000BB80.
      {{48000, 2, 1, 1, 240, {0, 1}}, "4f707573486561640102000080bb0000000000"},
      // 5.1 with four streams, two coupled: family 1, 21 + 6 bytes.
      {{48000, 6, 4, 2, 240, {0, 4, 1, 2, 3, 5}}, "4f707573486561640106000080bb00000000010402000401020305"},
      // No channels plays as mono.
      {{48000, 0, 1, 0, 240, {0}}, "4f707573486561640101000080bb0000000000"},
      // Twelve channels are cut to the eight the mapping table has.
      {{48000, 12, 6, 2, 240, {0, 1, 2, 3, 4, 5, 6, 7}},
       "4f707573486561640108000080bb0000000001060200010203040506"
       "07"},
      // Stereo in two streams needs the multistream family.
      {{48000, 2, 2, 0, 240, {0, 1}}, "4f707573486561640102000080bb000000000102000001"},
      // Stream counts beyond a byte are capped, negative ones are 0; a negative rate is 48 kHz.
      {{-1, 3, 300, -4, 240, {2, 1, 0}}, "4f707573486561640103000080bb0000000001ff00020100"},
      // 24 kHz is carried as given.
      {{24000, 1, 1, 0, 120, {0}}, "4f7075734865616401010000c05d0000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::to_hex(opus_head(c.config)), c.hex) << "channels " << c.config.channel_count;
  }
}

TEST(OpusHead, ChannelCountsAreKeptWithinTheMappingTable) {
  struct Case {
    std::int32_t host;
    int channels;
  };
  for (const Case c : std::vector<Case>{{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {8, 8}, {9, 8}, {255, 8}}) {
    EXPECT_EQ(stream_channels(c.host), c.channels) << c.host;
  }
}

}  // namespace
}  // namespace orvane::stream::audio
