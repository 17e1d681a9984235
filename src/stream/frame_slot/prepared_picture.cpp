#include "stream/frame_slot/prepared_picture.h"

#include <cstdint>

namespace orvane::stream {
namespace {

constexpr std::size_t kAlign = 64;

}  // namespace

void PreparedPicture::reshape(std::uint32_t width, std::uint32_t height, PackedOrder order) {
  width_ = width;
  height_ = height;
  order_ = order;
  pitch_ = static_cast<std::uint32_t>((std::size_t(width) * 4 + kAlign - 1) / kAlign * kAlign);
  const std::size_t wanted = std::size_t(pitch_) * height + kAlign;
  // Growing only: a buffer that served a larger picture serves this one, and its pages stay mapped.
  if (storage_.size() < wanted) storage_.resize(wanted);
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  offset_ = (kAlign - address % kAlign) % kAlign;
}

}  // namespace orvane::stream
