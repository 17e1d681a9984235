/*
 * Turns decoded frames into packed pictures of exactly the size they take on the output. A call
 * reads the output size once, borrows a buffer from the pool or makes one, converts under a lock,
 * and hands out a shared pointer whose deleter returns the buffer.
 */
#include "stream/presenter/picture_preparer.h"

#include <utility>

namespace orvane::stream::presenter {
namespace {

// Pictures alive at once: one in the frame slot, one on its way to the window, one being made.
constexpr std::size_t kPooled = 3;

}  // namespace

void PicturePreparer::set_output(std::uint32_t width, std::uint32_t height) {
  // Both sides travel in one atomic word, so a reader never pairs a new width with an old height.
  output_.store((std::uint64_t(width) << 32) | height, std::memory_order_relaxed);
}

std::optional<PictureRect> PicturePreparer::target(const FrameSize& size) const {
  const std::uint64_t output = output_.load(std::memory_order_relaxed);
  const auto width = std::uint32_t(output >> 32);
  const auto height = std::uint32_t(output);
  if (width == 0 || height == 0) return std::nullopt;
  return letterbox(width, height, size.width, size.height);
}

bool PicturePreparer::fits(const PreparedPicture& prepared, const FrameSize& size) const {
  const auto rect = target(size);
  return rect && prepared.order() == order_ && prepared.width() == rect->width && prepared.height() == rect->height;
}

std::shared_ptr<const PreparedPicture> PicturePreparer::prepare(const DecodedFrame& frame) {
  const auto rect = target(frame.size());
  if (!rect) {
    std::lock_guard lock(convert_mu_);
    last_error_ = "çıkış ölçüsü bilinmiyor";
    return nullptr;
  }
  std::unique_ptr<PreparedPicture> picture;
  {
    // Held only to take a buffer, so that pictures being released elsewhere do not wait for a
    // conversion.
    std::lock_guard lock(pool_->mu);
    if (!pool_->free.empty()) {
      picture = std::move(pool_->free.back());
      pool_->free.pop_back();
    }
  }
  if (!picture) picture = std::make_unique<PreparedPicture>();
  {
    std::lock_guard lock(convert_mu_);
    if (auto converted = converter_.convert(frame, order_, rect->width, rect->height, *picture); !converted) {
      last_error_ = converted.error();
      // The buffer is freed here, not pooled.
      return nullptr;
    }
  }
  // The last holder gives the buffer back, unless the preparer is gone by then.
  std::weak_ptr<Pool> pool = pool_;
  return std::shared_ptr<const PreparedPicture>(picture.release(), [pool](const PreparedPicture* done) {
    // The object was created non-const, so casting const away is sound. If the pool is full or
    // gone, `owned` frees the buffer, after the pool's lock is let go.
    std::unique_ptr<PreparedPicture> owned(const_cast<PreparedPicture*>(done));
    if (auto alive = pool.lock()) {
      std::lock_guard lock(alive->mu);
      if (alive->free.size() < kPooled) alive->free.push_back(std::move(owned));
    }
  });
}

std::string PicturePreparer::last_error() const {
  std::lock_guard lock(convert_mu_);
  return last_error_;
}

}  // namespace orvane::stream::presenter
