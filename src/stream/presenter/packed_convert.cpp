#include "stream/presenter/packed_convert.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace orvane::stream::presenter {
namespace {

// Bilinear weights from the nearest source pixels: sharp enough for a picture shown at most at its
// own size, and the cheapest of libswscale's filters that does not drop source rows.
constexpr int kScaleFlags = SWS_FAST_BILINEAR;

// libswscale's vector output stores whole groups of pixels, so a row whose width is not a multiple
// of the group is written past its end: into the black bars beside a letterboxed picture, into the
// next row, or past the last row's end. A width that is a multiple of this many pixels leaves no
// partial group for any vector width; other widths are converted into rows of our own, with room
// for the excess, and copied out.
constexpr std::uint32_t kWholeGroups = 64;

}  // namespace

PackedConverter::PackedConverter(Rows rows)
    : row_kernel_(rows == Rows::Own && best_row_kernel() != RowKernel::Portable ? std::optional(best_row_kernel())
                                                                                : std::nullopt) {}

PackedConverter::~PackedConverter() {
  sws_freeContext(context_);
  av_free(spare_rows_);
}

base::Expected<void, std::string> PackedConverter::convert(const DecodedFrame& frame, const PackedTarget& target) {
  const std::uint32_t width = target.width;
  const std::uint32_t height = target.height;
  const AVFrame& source = frame.av_frame();
  const FrameSize size = frame.size();
  if (size.width == 0 || size.height == 0 || width == 0 || height == 0 || width > 16384 || height > 16384) {
    return base::unexpected(std::string("dönüştürülecek ölçü boş ya da çok büyük"));
  }
  if (target.pixels == nullptr || target.pitch < width * 4 || target.pitch > std::uint32_t(INT32_MAX)) {
    return base::unexpected(std::string("hedef satırları pikselleri almıyor"));
  }
  Shape shape;
  shape.source_width = int(size.width);
  shape.source_height = int(size.height);
  // The full-range variant of I420 is I420 with its range marked.
  const bool jpeg_format = source.format == AV_PIX_FMT_YUVJ420P;
  shape.source_format = frame.layout() == PixelLayout::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  shape.width = int(width);
  shape.height = int(height);
  shape.format = target.order == PackedOrder::Bgrx ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGB0;
  shape.colorspace = source.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  shape.full_range = jpeg_format || source.color_range == AVCOL_RANGE_JPEG ? 1 : 0;

  const std::size_t planes = frame.layout() == PixelLayout::Nv12 ? 2 : 3;
  const std::uint8_t* source_planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int source_strides[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < planes; ++i) {
    const auto plane = frame.plane(i);
    if (!plane) return base::unexpected(std::string("kare düzlemi eksik"));
    source_planes[i] = plane->bytes.data();
    source_strides[i] = int(plane->stride);
  }

  if (const auto scale = row_scale(size.width, size.height, width, height); scale && row_kernel_) {
    const SourcePlanes rows{source_planes[0],
                            source_planes[1],
                            source_planes[2],
                            std::uint32_t(source_strides[0]),
                            std::uint32_t(source_strides[1]),
                            size.width,
                            size.height,
                            planes == 2};
    convert_rows(rows, colour_factors(shape.colorspace == SWS_CS_ITU709, shape.full_range == 1), *scale, target,
                 *row_kernel_);
    return {};
  }

  if (context_ == nullptr || !(shape == shape_)) {
    sws_freeContext(context_);
    context_ = sws_getContext(shape.source_width, shape.source_height, AVPixelFormat(shape.source_format), shape.width,
                              shape.height, AVPixelFormat(shape.format), kScaleFlags, nullptr, nullptr, nullptr);
    if (context_ == nullptr) return base::unexpected(std::string("sws_getContext başarısız"));
    const int* coefficients = sws_getCoefficients(shape.colorspace);
    sws_setColorspaceDetails(context_, coefficients, shape.full_range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    shape_ = shape;
  }
  const bool direct = width % kWholeGroups == 0;
  const std::uint32_t spare_pitch = ((width + kWholeGroups - 1) / kWholeGroups + 1) * kWholeGroups * 4;
  if (!direct) {
    const std::size_t bytes = std::size_t(spare_pitch) * height;
    if (bytes > spare_bytes_) {
      av_free(spare_rows_);
      spare_bytes_ = 0;
      spare_rows_ = static_cast<std::uint8_t*>(av_malloc(bytes));
      if (spare_rows_ == nullptr) return base::unexpected(std::string("dönüştürme satırlarına yer yok"));
      spare_bytes_ = bytes;
    }
  }
  std::uint8_t* target_planes[4] = {direct ? target.pixels : spare_rows_, nullptr, nullptr, nullptr};
  const int target_strides[4] = {int(direct ? target.pitch : spare_pitch), 0, 0, 0};
  const int rows =
      sws_scale(context_, source_planes, source_strides, 0, shape.source_height, target_planes, target_strides);
  if (rows != shape.height) return base::unexpected(std::string("sws_scale başarısız"));
  if (!direct) {
    for (std::uint32_t row = 0; row < height; ++row) {
      std::memcpy(target.pixels + std::size_t(row) * target.pitch, spare_rows_ + std::size_t(row) * spare_pitch,
                  std::size_t(width) * 4);
    }
  }
  return {};
}

}  // namespace orvane::stream::presenter
