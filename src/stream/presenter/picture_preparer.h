#pragma once
// Prepares each published picture for a window whose renderer draws in software: converted and
// scaled once, on the publishing thread (the decoder's), to the rectangle it takes on the window's
// output, so that the main thread only hands a ready picture to the window. Buffers are pooled:
// in a steady stream no picture allocates.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stream/frame_slot/decoded_frame.h"
#include "stream/frame_slot/prepared_picture.h"
#include "stream/presenter/packed_convert.h"
#include "stream/presenter/picture_layout.h"

namespace orvane::stream::presenter {

class PicturePreparer {
 public:
  explicit PicturePreparer(PackedOrder order) : order_(order) {}
  PicturePreparer(const PicturePreparer&) = delete;
  PicturePreparer& operator=(const PicturePreparer&) = delete;

  // Any thread (the main thread, as the window changes): the output's size in pixels; 0 x 0 makes
  // `prepare` answer null.
  void set_output(std::uint32_t width, std::uint32_t height);
  // Any thread: the picture converted to its letterboxed rectangle on the current output; null
  // without an output or when the conversion fails (`last_error` then says why).
  std::shared_ptr<const PreparedPicture> prepare(const DecodedFrame& frame);
  std::string last_error() const;

  // Whether a prepared picture fits a picture of `size` drawn on the current output.
  bool fits(const PreparedPicture& prepared, const FrameSize& size) const;

 private:
  struct Pool {
    std::mutex mu;
    std::vector<std::unique_ptr<PreparedPicture>> free;
  };
  std::optional<PictureRect> target(const FrameSize& size) const;

  const PackedOrder order_;
  std::atomic<std::uint64_t> output_{0};  // width in the high half, height in the low one
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
  mutable std::mutex convert_mu_;  // one conversion at a time
  PackedConverter converter_;
  std::string last_error_;
};

}  // namespace orvane::stream::presenter
