#pragma once
// Puts a screenshot bitmap on the desktop's clipboard, offered as "image/bmp" (the bitmap behind a
// 14-byte file header, as BMP readers expect) and "image/png". Main thread only (GTK).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::stream::screenshot {

inline constexpr std::size_t kBmpFileHeaderSize = 14;

// The error text when the clipboard refuses ("pano yazılamadı") or the bitmap is unreadable.
std::optional<std::string> offer_on_clipboard(std::span<const std::uint8_t> dib);

}  // namespace orvane::stream::screenshot
