// Equal-sized buffers handed out and taken back, growing only when the stream needs more.
#include "buffer_pool.h"

#include <base/fatal.h>

namespace {

// Keeps fixed-size buffers in storage_ and lends them out from the free list, making another when
// that list is empty. A tag behind each buffer names its pool and whether it is lent, so a wrong
// return is caught. The mutex lets different threads acquire and release.
constexpr size_t kTagAlignment = alignof(std::max_align_t);

}  // namespace

void CORE_BUFFER_POOL::reset(size_t bufferBytes, size_t count) {
  // Called before the lock is taken, because clear() locks the same non-recursive mutex.
  clear();
  std::lock_guard<std::mutex> lock(mutex_);
  bufferBytes_ = bufferBytes;
  // Rounds up so the tag is aligned: with an alignment of 16, 1400 bytes put it at 1408.
  tagOffset_ = (bufferBytes + kTagAlignment - 1) / kTagAlignment * kTagAlignment;
  storage_.reserve(count);
  free_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* buffer = make_buffer();
    if (buffer == nullptr) {
      // A shorter pool is accepted; acquire() tries again when needed.
      break;
    }
    free_.push_back(buffer);
  }
}

void CORE_BUFFER_POOL::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.size() != storage_.size()) {
    base::fatal("a buffer pool is dropped while some of its buffers are still lent out");
  }
  free_.clear();
  storage_.clear();
}

// The caller holds mutex_ and must place or lend the buffer itself.
uint8_t* CORE_BUFFER_POOL::make_buffer() {
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[tagOffset_ + sizeof(Tag)]);
  if (bytes == nullptr) {
    return nullptr;
  }
  uint8_t* buffer = bytes.get();
  new (tag_of(buffer)) Tag{this, false};
  storage_.push_back(std::move(bytes));
  return buffer;
}

uint8_t* CORE_BUFFER_POOL::acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t* buffer = nullptr;
  if (!free_.empty()) {
    buffer = free_.back();
    free_.pop_back();
  } else {
    // The free list must be able to take every buffer back without allocating.
    free_.reserve(storage_.size() + 1);
    buffer = make_buffer();
    if (buffer == nullptr) {
      return nullptr;
    }
  }
  tag_of(buffer)->lent = true;
  return buffer;
}

void CORE_BUFFER_POOL::release(uint8_t* buffer) {
  if (buffer == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Tag* tag = tag_of(buffer);
  // A second return of the same buffer fails here, as its `lent` is already false.
  if (tag->pool != this || !tag->lent) {
    base::fatal("a buffer is given back to a pool that did not lend it out");
  }
  tag->lent = false;
  free_.push_back(buffer);
}

size_t CORE_BUFFER_POOL::owned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storage_.size();
}

size_t CORE_BUFFER_POOL::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_.size();
}
