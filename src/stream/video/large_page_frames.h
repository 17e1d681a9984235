#pragma once
// Decoded pictures of a software decoder in memory that the kernel may back with 2 MiB pages.
// A 1080p picture spans some 800 pages of 4 KiB; the decoder's prediction from its references
// and the conversion into the window walk them all each frame, and on a virtual machine every
// miss of the address cache costs a walk of two page tables. With large pages a picture takes
// two entries.
//
// FFmpeg's own buffers stay in use for what this does not take: other pixel formats, a codec
// without direct rendering, or memory that cannot be had.

#include <cstddef>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace orvane::stream::video {

class LargePageFrames {
 public:
  LargePageFrames() = default;
  ~LargePageFrames();
  LargePageFrames(const LargePageFrames&) = delete;
  LargePageFrames& operator=(const LargePageFrames&) = delete;

  // Gives `context`'s pictures from this pool; before avcodec_open2. The pool must outlive the
  // context; pictures still held elsewhere when the pool goes keep their memory until released.
  void serve(AVCodecContext* context);

  // How many pictures the pool handed out since it was made (for tests).
  std::size_t served() const;

 private:
  static int get_buffer(AVCodecContext* context, AVFrame* frame, int flags);
  AVBufferRef* take(std::size_t bytes);

  mutable std::mutex mutex_;
  AVBufferPool* pool_ = nullptr;
  std::size_t pool_bytes_ = 0;
  std::size_t served_ = 0;
};

}  // namespace orvane::stream::video
