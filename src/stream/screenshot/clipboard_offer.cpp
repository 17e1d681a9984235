/*
 * Both encodings are made up front and kept in one heap Offer, so a later paste only copies
 * finished bytes. The PNG comes first because png_of checks the bitmap's header and length, which
 * bmp_file takes as given; a bitmap that fails there never reaches the clipboard. GTK then calls
 * answer for each request and release once the data is replaced or cleared.
 */
#include "stream/screenshot/clipboard_offer.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "base/byte_order.h"
#include "stream/screenshot/bmp_file.h"
#include "stream/screenshot/dib.h"
#include "stream/screenshot/dib_rows.h"

namespace orvane::stream::screenshot {
namespace {

constexpr std::uint8_t kMagic[2] = {'B', 'M'};
constexpr std::size_t kFileSizeOffset = 2;
constexpr std::size_t kPixelsOffsetOffset = 10;

// GTK hands these numbers back to answer as info, which is how it knows the form asked for.
enum Target : guint { kBmp = 1, kPng = 2 };

struct Offer {
  std::vector<std::uint8_t> bmp;
  std::vector<std::uint8_t> png;
};

void answer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const Offer& offer = *static_cast<const Offer*>(data);
  const std::vector<std::uint8_t>& bytes = info == kPng ? offer.png : offer.bmp;
  // The 8 is the bits per unit, meaning plain bytes. GTK copies them, so the offer stays intact
  // for the next paste.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes.data(),
                         static_cast<gint>(bytes.size()));
}

void release(GtkClipboard*, gpointer data) {
  delete static_cast<Offer*>(data);
}

// The PNG of the same picture: the bitmap's rows are bottom-up B, G, R.
std::optional<std::vector<std::uint8_t>> png_of(std::span<const std::uint8_t> dib) {
  // The width and height are read from the header next, so it must be there in full.
  if (dib.size() < kDibHeaderSize) return std::nullopt;
  const auto width = static_cast<std::int32_t>(base::load_le32(dib.data() + dib_offsets::kWidth));
  const auto height = static_cast<std::int32_t>(base::load_le32(dib.data() + dib_offsets::kHeight));
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::uint64_t row_size = dib_row_size(static_cast<std::uint32_t>(width));
  // A 2 x 2 bitmap has 8-byte rows and needs 40 + 2 * 8 = 56 bytes; the loops below rely on this
  // check to stay inside the span.
  if (dib.size() < kDibHeaderSize + row_size * std::uint64_t(height)) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (pixbuf == nullptr) return std::nullopt;
  // GdkPixbuf chooses its own row padding, so output rows are stepped by its stride, not by width
  // * 3.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  for (std::int32_t y = 0; y < height; ++y) {
    // Output row 0 is the last stored one: with height 2 and 8-byte rows it starts at 40 + 8 = 48.
    const std::uint8_t* row = dib.data() + kDibHeaderSize + (std::uint64_t(height) - 1 - y) * row_size;
    for (std::int32_t x = 0; x < width; ++x) {
      out[std::size_t(y) * stride + std::size_t(x) * 3 + 0] = row[x * 3 + 2];
      out[std::size_t(y) * stride + std::size_t(x) * 3 + 1] = row[x * 3 + 1];
      out[std::size_t(y) * stride + std::size_t(x) * 3 + 2] = row[x * 3 + 0];
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  // Dropped before the result is looked at, so a failed save frees the pixbuf too.
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  std::vector<std::uint8_t> png(buffer, buffer + length);
  g_free(buffer);
  return png;
}

}  // namespace

// The file is sized once: the header and then the picture copied behind it.
std::vector<std::uint8_t> bmp_file(std::span<const std::uint8_t> dib) {
  // Zero-filled, which leaves the reserved bytes 6 to 9 at 0 without writing them.
  std::vector<std::uint8_t> file(kBmpFileHeaderSize + dib.size(), 0);
  file[0] = kMagic[0];
  file[1] = kMagic[1];
  base::store_le32(file.data() + kFileSizeOffset, static_cast<std::uint32_t>(file.size()));
  // Counted from the start of the file: 14 + 40 = 54.
  base::store_le32(file.data() + kPixelsOffsetOffset, static_cast<std::uint32_t>(kBmpFileHeaderSize + kDibHeaderSize));
  std::copy(dib.begin(), dib.end(), file.begin() + kBmpFileHeaderSize);
  return file;
}

std::optional<std::string> offer_on_clipboard(std::span<const std::uint8_t> dib) {
  auto png = png_of(dib);
  if (!png) return std::string("kare boş");
  auto offer = std::make_unique<Offer>(Offer{bmp_file(dib), std::move(*png)});
  const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("image/bmp"), 0, kBmp},
      {const_cast<gchar*>("image/png"), 0, kPng},
  };
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // On refusal GTK ignores both callbacks, so the unique_ptr still owns the offer and frees it.
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), answer, release, offer.get())) {
    return std::string("pano yazılamadı");
  }
  offer.release();  // the clipboard owns it until the next owner takes over
  return std::nullopt;
}

}  // namespace orvane::stream::screenshot
