// The game-like picture as a receiver gets it: busy over the whole frame, at the rate asked, and
// after its first intervals the same interval sent again and again; and frames made beforehand,
// sent as they were stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "media_decode.h"
#include "video_frames_file.h"
#include "video_source.h"

namespace standin {
namespace {

using testing::DecodedPicture;
using testing::PictureDecoder;

constexpr int kWidth = 320, kHeight = 192, kFps = 30, kGop = 8, kKbps = 300;

std::unique_ptr<VideoSource> game_source() {
  Options options;
  options.media = Options::Media::Real;
  options.picture = PictureKind::Game;
  options.gop = kGop;
  Negotiated negotiated;
  negotiated.width = kWidth;
  negotiated.height = kHeight;
  negotiated.fps = kFps;
  negotiated.slices = 2;
  negotiated.bitrate_kbps = kKbps;
  std::string error;
  auto source = VideoSource::open(options, negotiated, kFps, &error);
  EXPECT_TRUE(source) << error;
  return source;
}

// The share of 16 x 16 blocks whose mean difference between two pictures is clearly visible.
double changed_blocks(const DecodedPicture& a, const DecodedPicture& b) {
  int changed = 0, blocks = 0;
  for (int by = 0; by + 16 <= a.height; by += 16) {
    for (int bx = 0; bx + 16 <= a.width; bx += 16) {
      long sum = 0;
      for (int y = by; y < by + 16; ++y)
        for (int x = bx * 3; x < (bx + 16) * 3; ++x) {
          const size_t at = static_cast<size_t>(y) * a.width * 3 + x;
          sum += std::abs(int{a.rgb[at]} - int{b.rgb[at]});
        }
      ++blocks;
      changed += sum > 16 * 16 * 3 * 4 ? 1 : 0;
    }
  }
  return blocks == 0 ? 0 : double(changed) / blocks;
}

TEST(GameVideo, MovesEverywhereAtTheRateAskedThenRepeatsOneInterval) {
  auto source = game_source();
  ASSERT_TRUE(source);
  std::vector<SourcePicture> sent;
  std::string error;
  for (uint32_t frame = 1; frame <= 6 * kGop; ++frame) {
    auto picture = source->next(frame, frame == 5 * kGop + 3, &error);
    ASSERT_TRUE(picture) << "frame " << frame << ": " << error;
    sent.push_back(std::move(*picture));
  }
  auto at = [&](uint32_t frame) -> const SourcePicture& { return sent[frame - 1]; };

  // Live, then the second interval (frames 9 to 16) kept and sent from frame 17 on; the forced
  // key frame at 43 starts it over.
  for (uint32_t frame = 1; frame <= 5 * kGop + 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(at(frame).key, frame % kGop == 1);
    if (frame > 2 * kGop) {
      EXPECT_EQ(at(frame).bytes, at(frame - kGop).bytes);
    }
  }
  EXPECT_EQ(at(5 * kGop + 3).bytes, at(kGop + 1).bytes);
  EXPECT_EQ(at(5 * kGop + 4).bytes, at(kGop + 2).bytes);
  EXPECT_NE(at(kGop + 1).bytes, at(1).bytes);

  // The kept interval holds about its share of the rate; a constant quality would take many times it.
  size_t bytes = 0;
  for (uint32_t frame = kGop + 1; frame <= 2 * kGop; ++frame) bytes += at(frame).bytes.size();
  const double share = kKbps * 1000.0 / 8 / kFps;
  EXPECT_GT(double(bytes) / kGop, 0.5 * share);
  EXPECT_LT(double(bytes) / kGop, 1.5 * share);

  // Every picture decodes, and from one to the next nearly all of the frame changes.
  PictureDecoder decoder(Codec::H264);
  ASSERT_TRUE(decoder.ok());
  std::vector<DecodedPicture> shown;
  for (uint32_t frame = 1; frame <= 6 * kGop; ++frame) {
    auto pictures = decoder.decode(at(frame).bytes, frame, &error);
    ASSERT_TRUE(error.empty()) << "frame " << frame << ": " << error;
    ASSERT_EQ(pictures.size(), 1u) << "frame " << frame;
    EXPECT_EQ(testing::slice_count(at(frame).bytes, Codec::H264), 2);
    shown.push_back(std::move(pictures.front()));
  }
  for (uint32_t frame = kGop + 2; frame <= 2 * kGop; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_GT(changed_blocks(shown[frame - 2], shown[frame - 1]), 0.9);
  }
}

// Frames made beforehand are sent as stored, from their key frame on and over again; a file that
// does not fit the stream, or is damaged, keeps the video from starting.
TEST(StoredVideo, IsSentAsStoredOrRefusedWithItsReason) {
  const std::string path = ::testing::TempDir() + "stored-video-test.frames";
  StoredFrames stored;
  stored.width = kWidth;
  stored.height = kHeight;
  stored.units = {{{0, 0, 0, 1, 0x65, 1}, true}, {{0, 0, 0, 1, 0x41, 2}, false}, {{0, 0, 0, 1, 0x41, 3}, false}};
  std::string error;
  ASSERT_TRUE(write_stored_frames(path, stored, &error)) << error;

  Options options;
  options.media = Options::Media::Real;
  options.video_frames = path;
  Negotiated negotiated;
  negotiated.width = kWidth;
  negotiated.height = kHeight;
  auto source = VideoSource::open(options, negotiated, kFps, &error);
  ASSERT_TRUE(source) << error;
  const std::vector<std::pair<bool, size_t>> sends = {{false, 0}, {false, 1}, {false, 2}, {false, 0},
                                                      {false, 1}, {true, 0},  {false, 1}};
  uint32_t frame = 0;
  for (const auto& [force, unit] : sends) {
    SCOPED_TRACE("frame " + std::to_string(frame + 1));
    auto picture = source->next(++frame, force, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->bytes, stored.units[unit].bytes);
    EXPECT_EQ(picture->key, stored.units[unit].key);
  }

  negotiated.width = 2 * kWidth;
  EXPECT_FALSE(VideoSource::open(options, negotiated, kFps, &error));
  EXPECT_EQ(error, path + " holds h264 320x192, the stream is h264 640x192");

  Bytes bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Damage {
    const char* name;
    Bytes contents;
    std::string error;
  };
  const std::vector<Damage> damages = {
      {"cut in a unit", Bytes(bytes.begin(), bytes.end() - 1), path + " is cut short"},
      {"not stored frames", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, path + " holds no stored frames"},
      {"a predicted frame first",
       [&] {
         Bytes b(bytes.begin(), bytes.begin() + 9);
         b.push_back(0);
         put_u32le(b, 1);
         b.push_back(7);
         return b;
       }(),
       path + " does not start with a key frame"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damage.contents.data()),
               static_cast<std::streamsize>(damage.contents.size()));
    negotiated.width = kWidth;
    EXPECT_FALSE(VideoSource::open(options, negotiated, kFps, &error));
    EXPECT_EQ(error, damage.error);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace standin
