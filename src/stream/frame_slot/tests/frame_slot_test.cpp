/*
 * Tests the plane views of DecodedFrame and the hand-over rules of LatestFrameSlot. Real libavutil
 * frames back the pictures, so sizes, strides and pointers can be compared with what the library
 * allocated. Weak pointers observe when a picture is freed without keeping it alive themselves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "stream/frame_slot/decoded_frame.h"
#include "stream/frame_slot/latest_frame_slot.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace orvane::stream {
namespace {

// The format and size must be set before av_frame_get_buffer, which works out the planes from
// them. The caller owns the result; here a DecodedFrame takes it over and frees it.
AVFrame* allocated_frame(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  return frame;
}

// The timestamp is what tells one picture from another in the slot tests; the 16 x 8 size does not
// matter to them.
std::shared_ptr<const DecodedFrame> picture(std::int64_t timestamp) {
  return std::make_shared<const DecodedFrame>(allocated_frame(AV_PIX_FMT_YUV420P, 16, 8), timestamp, PixelLayout::I420);
}

TEST(DecodedFramePlanes, ChromaPlanesKeepTheOddLastRow) {
  struct Case {
    AVPixelFormat format;
    PixelLayout layout;
    int width, height;
    // Its length doubles as the number of planes the layout has, three for I420 and two for Nv12.
    std::vector<std::size_t> rows;  // per valid plane
  };
  // The odd heights matter most: 481 rows need 241 of chroma, and a single row still needs one,
  // where rounding down would leave none.
  const std::vector<Case> cases = {
      {AV_PIX_FMT_YUV420P, PixelLayout::I420, 1920, 1080, {1080, 540, 540}},
      {AV_PIX_FMT_YUV420P, PixelLayout::I420, 1280, 721, {721, 361, 361}},
      {AV_PIX_FMT_NV12, PixelLayout::Nv12, 640, 481, {481, 241}},
      {AV_PIX_FMT_NV12, PixelLayout::Nv12, 2, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    const DecodedFrame frame(allocated_frame(c.format, c.width, c.height), 7, c.layout);
    EXPECT_EQ(frame.size().width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(frame.size().height, static_cast<std::uint32_t>(c.height));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto plane = frame.plane(i);
      ASSERT_TRUE(plane.has_value()) << c.height << " plane " << i;
      EXPECT_EQ(plane->stride, static_cast<std::uint32_t>(frame.av_frame().linesize[i]));
      EXPECT_EQ(plane->bytes.size(), c.rows[i] * plane->stride) << c.height << " plane " << i;
      EXPECT_EQ(plane->bytes.data(), frame.av_frame().data[i]);
      // The whole span lies inside the picture's buffer (the sanitizer catches a row too many).
      volatile std::uint8_t last = plane->bytes.back();
      (void)last;
    }
    // The first index past the layout is 3 for I420 and 2 for Nv12.
    EXPECT_FALSE(frame.plane(c.rows.size()).has_value()) << "one plane past the layout";
  }
}

TEST(DecodedFramePlanes, UnusablePlanesAreAbsent) {
  DecodedFrame frame(allocated_frame(AV_PIX_FMT_YUV420P, 32, 16), 0, PixelLayout::I420);
  // Writing through the cast is allowed because the AVFrame itself was not created const; the
  // checks below break one field at a time.
  auto& raw = const_cast<AVFrame&>(frame.av_frame());
  // Shows that plane 2 is valid to begin with, so its later absence comes from the cleared
  // pointer.
  ASSERT_TRUE(frame.plane(2).has_value());

  raw.linesize[1] = 0;
  EXPECT_FALSE(frame.plane(1).has_value()) << "stride 0";
  raw.linesize[1] = -32;
  EXPECT_FALSE(frame.plane(1).has_value()) << "negative stride";
  std::uint8_t* kept = raw.data[2];
  raw.data[2] = nullptr;
  EXPECT_FALSE(frame.plane(2).has_value()) << "no pointer";
  raw.data[2] = kept;
  // Plane 0 still has its pointer and stride, so only the height can make it absent.
  raw.height = -4;
  EXPECT_FALSE(frame.plane(0).has_value()) << "negative height";
  EXPECT_EQ(frame.size().height, 0U);
  raw.width = -1;
  EXPECT_EQ(frame.size().width, 0U);
  raw.height = 16;
  raw.width = 32;
  raw.linesize[1] = 16;
}

TEST(LatestFrameSlot, NewestWinsAndTheReplacedPictureIsFreed) {
  LatestFrameSlot slot;
  EXPECT_EQ(slot.take().frame, nullptr);
  EXPECT_EQ(slot.take().put_count, 0U);

  auto first = picture(1);
  // The move below leaves the slot as the only owner, so this expires as soon as the slot lets go
  // of the picture.
  std::weak_ptr<const DecodedFrame> first_seen = first;
  slot.publish(std::move(first));
  slot.publish(picture(2));
  const auto taken = slot.take();
  ASSERT_NE(taken.frame, nullptr);
  EXPECT_EQ(taken.frame->timestamp(), 2);
  EXPECT_EQ(taken.put_count, 2U);
  EXPECT_TRUE(first_seen.expired()) << "a replaced picture nobody holds must be freed at once";
  EXPECT_EQ(slot.take().frame, taken.frame) << "taking leaves the picture in the slot";
}

TEST(LatestFrameSlot, AReaderKeepsItsPictureAcrossReplaceAndClear) {
  LatestFrameSlot slot;
  slot.publish(picture(5));
  // Keeps a second reference beside the slot's own; the temporary SlotPicture is gone after this
  // line.
  auto held = slot.take().frame;
  std::weak_ptr<const DecodedFrame> seen = held;
  slot.publish(picture(6));
  slot.clear();
  EXPECT_FALSE(seen.expired());
  EXPECT_EQ(held->timestamp(), 5);
  // The slot dropped its reference when picture 6 came in, so this one is the last and its release
  // frees the picture.
  held.reset();
  EXPECT_TRUE(seen.expired());
}

TEST(LatestFrameSlot, ClearEmptiesButThePutCountGoesOn) {
  LatestFrameSlot slot;
  slot.publish(picture(1));
  slot.publish(picture(2));
  slot.clear();
  EXPECT_EQ(slot.take().frame, nullptr);
  EXPECT_EQ(slot.take().put_count, 2U);
  // The count goes on to 3 rather than starting again at 1, so a reader that remembers 2 still
  // notices the new picture.
  slot.publish(picture(3));
  EXPECT_EQ(slot.take().put_count, 3U);
}

// Only a picture that no take saw counts as superseded; a cleared slot holds none to supersede.
TEST(LatestFrameSlot, PicturesReplacedBeforeAnyTakeAreCounted) {
  LatestFrameSlot slot;
  slot.publish(picture(1));
  slot.publish(picture(2));
  slot.publish(picture(3));
  // Picture 2 replaced 1 and picture 3 replaced 2, both untaken; 3 itself is still held and not
  // counted.
  EXPECT_EQ(slot.superseded_count(), 2U);
  (void)slot.take();
  // Picture 3 has been taken by now, so replacing it adds nothing.
  slot.publish(picture(4));
  EXPECT_EQ(slot.superseded_count(), 2U);
  (void)slot.take();
  (void)slot.take();
  // Picture 4 was taken and then cleared, and 5 is cleared untaken. Both 5 and 6 therefore enter
  // an empty slot, and the count stays at 2.
  slot.clear();
  slot.publish(picture(5));
  slot.clear();
  slot.publish(picture(6));
  EXPECT_EQ(slot.superseded_count(), 2U);
  // Picture 6 is still in the slot and no take saw it, so this replacement is the third.
  slot.publish(picture(7));
  EXPECT_EQ(slot.superseded_count(), 3U);
}

TEST(LatestFrameSlot, TickRequestReachesTheHookOnlyWhileOneIsSet) {
  LatestFrameSlot slot;
  int ticks = 0;
  // No hook is set yet, so this request must neither crash nor be kept for later: the total below
  // is 2, not 3.
  slot.request_tick();
  slot.set_tick_request([&] { ticks += 1; });
  slot.request_tick();
  slot.request_tick();
  EXPECT_EQ(ticks, 2);
  // A null pointer makes an empty std::function, which the slot stores as no hook at all.
  slot.set_tick_request(nullptr);
  slot.request_tick();
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace orvane::stream
