/*
 * Holds the newest picture and the tick hook under one mutex. Shared pointers are swapped or
 * copied under the lock, while freeing a picture and calling the hook happen outside it.
 */
#include "stream/frame_slot/latest_frame_slot.h"

#include <utility>

namespace orvane::stream {

void LatestFrameSlot::publish(std::shared_ptr<const DecodedFrame> frame) {
  std::shared_ptr<const DecodedFrame> released;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The counts differ until a take sees the newest put; an emptied slot has nothing to
    // supersede.
    if (frame_ && taken_put_count_ != put_count_) superseded_ += 1;
    put_count_ += 1;
    released = std::exchange(frame_, std::move(frame));
  }
  // The old picture, if this was its last holder, is freed outside the lock.
}

SlotPicture LatestFrameSlot::take() const {
  std::lock_guard<std::mutex> lock(mu_);
  taken_put_count_ = put_count_;
  return SlotPicture{frame_, put_count_};
}

std::uint64_t LatestFrameSlot::superseded_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return superseded_;
}

void LatestFrameSlot::clear() {
  // Declared before the lock guard, so it is destroyed after the unlock and the picture is freed
  // outside the lock.
  std::shared_ptr<const DecodedFrame> released;
  std::lock_guard<std::mutex> lock(mu_);
  released = std::move(frame_);
  frame_.reset();
}

void LatestFrameSlot::set_tick_request(std::function<void()> request) {
  auto shared = request ? std::make_shared<const std::function<void()>>(std::move(request)) : nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  tick_request_ = std::move(shared);
}

void LatestFrameSlot::request_tick() const {
  // The copy keeps the hook alive if another thread replaces it mid-call, and lets the hook use
  // the slot without deadlock.
  std::shared_ptr<const std::function<void()>> request;
  {
    std::lock_guard<std::mutex> lock(mu_);
    request = tick_request_;
  }
  if (request) (*request)();
}

LatestFrameSlot& latest_frame_slot() {
  static LatestFrameSlot slot;
  return slot;
}

}  // namespace orvane::stream
