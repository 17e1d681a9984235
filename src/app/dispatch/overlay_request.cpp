/*
 * Turns headers and a raw body into an Overlay, or stops at the first failure with its text. The
 * read goes down in steps: each side passes through header_value, which looks it up with header,
 * and only then are the sides and the body length compared. The pixels are copied last, so a
 * refused request costs no copy. Nothing is kept between calls.
 */
#include "app/dispatch/overlay_request.h"

#include <limits>

namespace orvane::dispatch::overlay_request {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The header-value visibility test: printable ASCII and the tab.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Adds up the digits in 64 bits, so the range check sees a value too large before it could wrap:
// 4294967295 passes and 4294967296 is refused. An empty text, a lone "+" and "++1" are refused as
// well.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string_view> header(const Headers& headers, std::string_view name) {
  // A key spelled as asked wins over one that differs only in case; among the latter, the first in
  // map order is taken.
  auto exact = headers.find(std::string(name));
  if (exact != headers.end()) return std::string_view(exact->second);
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

CommandResult<std::uint32_t> header_value(const Headers& headers, std::string_view name) {
  auto value = header(headers, name);
  std::optional<std::uint32_t> number;
  if (value && visible_ascii(*value)) number = parse_u32(*value);
  if (!number) return base::unexpected(std::string(name) + " başlığı eksik ya da geçersiz");
  return *number;
}

CommandResult<Overlay> read(const Headers& headers, const std::vector<std::uint8_t>* body) {
  const std::uint32_t width = ORVANE_TRY(header_value(headers, "x-width"));
  const std::uint32_t height = ORVANE_TRY(header_value(headers, "x-height"));
  if (body == nullptr) return base::unexpected("gövde ham bayt değil");
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  // Both sides are at most 8192, so w * h * 4 cannot overflow 64 bits. A side of 0 is refused
  // too: no texture can hold such a bitmap, so it could never be drawn.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || body->size() != w * h * 4)
    return base::unexpected("bitmap uzunluğu ölçüsüyle uyuşmuyor");
  auto dismissable = header(headers, "x-dismissable");
  Overlay overlay;
  overlay.width = width;
  overlay.height = height;
  // Only the exact text "1" turns it on. An absent header or "true" gives false rather than a
  // refusal.
  overlay.dismissable = dismissable && visible_ascii(*dismissable) && *dismissable == "1";
  overlay.pixels = *body;
  return overlay;
}

}  // namespace orvane::dispatch::overlay_request
