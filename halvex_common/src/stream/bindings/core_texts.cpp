#include "stream/bindings/core_texts.hpp"

#include <core.h>

#include "stream/bindings/fatal.hpp"

namespace halvex::stream {
namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    unsigned char lead = p[i];
    int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      unsigned char next = p[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1 && lead == 0xE0) lo = 0xA0;
      if (k == 1 && lead == 0xED) hi = 0x9F;
      if (k == 1 && lead == 0xF0) lo = 0x90;
      if (k == 1 && lead == 0xF4) hi = 0x8F;
      if (next < lo || next > hi) return false;
    }
    i += length;
  }
  return true;
}

std::string_view checked_core_text(const char* text, std::string_view failure) {
  std::string_view view = text ? std::string_view(text) : std::string_view();
  if (!valid_utf8(view)) fatal(failure);
  return view;
}

}  // namespace

std::string_view launch_query_parameters() {
  return checked_core_text(core_launch_query_suffix(), "valid halvex query parameters");
}

std::string_view stage_name(int32_t stage) {
  return checked_core_text(core_stage_name(stage), "convert stage name into utf8");
}

}  // namespace halvex::stream
