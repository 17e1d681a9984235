#include "auth/address_checks.h"

#include <cstdint>
#include <optional>

namespace orvane::auth {

namespace {

constexpr std::string_view kHttpsPrefix = "https://";

// One code point and the bytes it took, or none for an invalid sequence.
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  at += length;
  return value;
}

bool is_space_or_control(std::uint32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;  // C0, space, DEL, C1 (with U+0085), U+00A0
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A)) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text holds Unicode white space or a control character (C0, DEL, C1), or is not UTF-8.
bool holds_space_or_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = next_code_point(text, at);
    if (!c || is_space_or_control(*c)) return true;
  }
  return false;
}

}  // namespace

bool is_sign_in_address(std::string_view address) {
  return address.substr(0, kSignInPrefix.size()) == kSignInPrefix && !holds_space_or_control(address);
}

bool is_service_page(std::string_view address, std::string_view service_base) {
  return !service_base.empty() && address.starts_with(service_base) && address.substr(service_base.size(), 1) == "/" &&
         !holds_space_or_control(address);
}

bool is_plain_https_url(std::string_view address) {
  return address.substr(0, kHttpsPrefix.size()) == kHttpsPrefix && !holds_space_or_control(address);
}

}  // namespace orvane::auth
