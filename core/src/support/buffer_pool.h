// Equal-sized buffers that a stream hands out per packet and takes back, so that receiving
// allocates nothing once the pool holds what the stream keeps in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// One thread takes buffers (the stream's receive thread); any thread gives them back (the decode
// thread gives back what the decoder has seen). Giving back pushes onto a lock-free stack, and
// taking pops the buffer given back last, which is still in the cache, so a stream that keeps a
// frame in flight writes into the same few hundred kilobytes over and over. The buffers made at
// the start are a reserve taken only when nothing was given back. A packet costs no lock. A pool
// that runs dry grows by one buffer and keeps it, so a burst costs allocations once and the
// stream then runs on what it left behind.
// Every buffer carries a tag after its bytes: giving back a buffer that is not lent out, or one
// of another pool, is a broken invariant and ends the process.
class CORE_BUFFER_POOL {
 public:
  CORE_BUFFER_POOL() = default;
  CORE_BUFFER_POOL(const CORE_BUFFER_POOL&) = delete;
  CORE_BUFFER_POOL& operator=(const CORE_BUFFER_POOL&) = delete;

  // Drops every buffer (none may still be lent out) and makes `count` of `bufferBytes` each.
  // Neither runs while another thread takes or gives back.
  void reset(size_t bufferBytes, size_t count);
  // Drops every buffer; none may still be lent out.
  void clear();

  // A buffer of bufferBytes() bytes (their content is what the last user left), or null when
  // the pool is dry and no memory is left.
  uint8_t* acquire();
  // Null is allowed.
  void release(uint8_t* buffer);

  size_t bufferBytes() const { return bufferBytes_; }
  // Both are read by the taking thread, or while no thread takes or gives back.
  size_t owned() const { return storage_.size(); }
  size_t available() const;

 private:
  struct Tag {
    const CORE_BUFFER_POOL* pool;
    std::atomic<bool> lent;
    Tag* next;  // the next free buffer's tag while this one is free
  };
  Tag* tag_of(uint8_t* buffer) const { return reinterpret_cast<Tag*>(buffer + tagOffset_); }
  uint8_t* buffer_of(Tag* tag) const { return reinterpret_cast<uint8_t*>(tag) - tagOffset_; }
  uint8_t* make_buffer();

  size_t bufferBytes_ = 0;
  size_t tagOffset_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> storage_;
  Tag* own_ = nullptr;                    // the reserve, the taker's own
  std::atomic<Tag*> givenBack_{nullptr};  // pushed by any thread, popped by the taker
};

// A pool of one plain record type, built in place in the pool's buffers.
template <typename T>
class CORE_RECORD_POOL {
  static_assert(std::is_trivially_destructible_v<T>, "records are given back without a destructor");

 public:
  void reset(size_t count) { pool_.reset(sizeof(T), count); }
  void clear() { pool_.clear(); }
  // A value-initialised record, or null when no memory is left.
  T* acquire() {
    uint8_t* buffer = pool_.acquire();
    return buffer != nullptr ? new (buffer) T{} : nullptr;
  }
  void release(T* record) { pool_.release(reinterpret_cast<uint8_t*>(record)); }
  size_t owned() const { return pool_.owned(); }
  size_t available() const { return pool_.available(); }

 private:
  CORE_BUFFER_POOL pool_;
};
