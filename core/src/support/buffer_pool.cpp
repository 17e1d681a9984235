// Equal-sized buffers handed out and taken back, growing only when the stream needs more.
#include "buffer_pool.h"

#include <base/fatal.h>

namespace {

constexpr size_t kTagAlignment = alignof(std::max_align_t);

}  // namespace

void CORE_BUFFER_POOL::reset(size_t bufferBytes, size_t count) {
  clear();
  bufferBytes_ = bufferBytes;
  tagOffset_ = (bufferBytes + kTagAlignment - 1) / kTagAlignment * kTagAlignment;
  storage_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* buffer = make_buffer();
    if (buffer == nullptr) {
      break;
    }
    Tag* tag = tag_of(buffer);
    tag->next = own_;
    own_ = tag;
  }
}

void CORE_BUFFER_POOL::clear() {
  if (available() != storage_.size()) {
    base::fatal("a buffer pool is dropped while some of its buffers are still lent out");
  }
  own_ = nullptr;
  givenBack_.store(nullptr, std::memory_order_relaxed);
  storage_.clear();
}

uint8_t* CORE_BUFFER_POOL::make_buffer() {
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[tagOffset_ + sizeof(Tag)]);
  if (bytes == nullptr) {
    return nullptr;
  }
  uint8_t* buffer = bytes.get();
  new (tag_of(buffer)) Tag{this, {false}, nullptr};
  storage_.push_back(std::move(bytes));
  return buffer;
}

uint8_t* CORE_BUFFER_POOL::acquire() {
  // The buffer given back last comes first, as it is the one most likely still in the cache.
  // Only this thread takes from the stack, so the head it read cannot leave and come back before
  // the exchange (no ABA); givers pushing meanwhile only make the exchange try again.
  // Acquire: what the givers wrote into the buffers and their links is seen from here on.
  Tag* tag = givenBack_.load(std::memory_order_acquire);
  while (tag != nullptr &&
         !givenBack_.compare_exchange_weak(tag, tag->next, std::memory_order_acquire, std::memory_order_acquire)) {
  }
  if (tag == nullptr && own_ != nullptr) {
    tag = own_;
    own_ = tag->next;
  }
  uint8_t* buffer = nullptr;
  if (tag != nullptr) {
    buffer = buffer_of(tag);
  } else {
    buffer = make_buffer();
    if (buffer == nullptr) {
      return nullptr;
    }
  }
  tag_of(buffer)->lent.store(true, std::memory_order_relaxed);
  return buffer;
}

void CORE_BUFFER_POOL::release(uint8_t* buffer) {
  if (buffer == nullptr) {
    return;
  }
  Tag* tag = tag_of(buffer);
  // The exchange also catches two threads giving back the same buffer at once.
  if (tag->pool != this || !tag->lent.exchange(false, std::memory_order_relaxed)) {
    base::fatal("a buffer is given back to a pool that did not lend it out");
  }
  Tag* head = givenBack_.load(std::memory_order_relaxed);
  do {
    tag->next = head;
  } while (!givenBack_.compare_exchange_weak(head, tag, std::memory_order_release, std::memory_order_relaxed));
}

size_t CORE_BUFFER_POOL::available() const {
  size_t n = 0;
  for (const Tag* t = own_; t != nullptr; t = t->next) ++n;
  for (const Tag* t = givenBack_.load(std::memory_order_acquire); t != nullptr; t = t->next) ++n;
  return n;
}
