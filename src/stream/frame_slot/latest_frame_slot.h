#pragma once
// The newest decoded picture, handed from the decode thread to the presenter on the main thread.
// Pictures never queue: a new one replaces the held one, which its last holder then frees. The put
// count is never reset, so a reader can tell a new picture from the one it already has. A picture
// replaced before any reader took it is counted: the reader fell behind the decoder.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "stream/frame_slot/decoded_frame.h"

namespace orvane::stream {

struct SlotPicture {
  std::shared_ptr<const DecodedFrame> frame;  // empty before the first picture and after a clear
  std::uint64_t put_count = 0;
};

class LatestFrameSlot {
 public:
  // Any thread: replaces the held picture and counts it.
  void publish(std::shared_ptr<const DecodedFrame> frame);
  // Any thread: a new reference to the held picture with the put count; the slot keeps it.
  SlotPicture take() const;
  // Any thread: releases the held picture; the put count stays.
  void clear();
  // Any thread: how many pictures were replaced before a take saw them; never reset.
  std::uint64_t superseded_count() const;

  // The presenter sets what asks it for a tick; until then a request does nothing.
  void set_tick_request(std::function<void()> request);
  void request_tick() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const DecodedFrame> frame_;
  std::uint64_t put_count_ = 0;
  mutable std::uint64_t taken_put_count_ = 0;
  std::uint64_t superseded_ = 0;
  std::shared_ptr<const std::function<void()>> tick_request_;
};

// The one slot between this process's video decoder and its presenter: the decoder is opened by
// the stream start and the presenter lives on the main thread, so neither hands the other a slot.
LatestFrameSlot& latest_frame_slot();

}  // namespace orvane::stream
