// The overlay request reader: header lines ("name: value"), an empty line, then the RGBA body.
// An accepted overlay must match its headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/dispatch/overlay_request.h"

using namespace orvane::dispatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  overlay_request::Headers headers;
  size_t end = text.find("\n\n");
  // Without an empty line `end` is npos, so the whole input counts as headers and the body stays
  // empty.
  std::string_view head = text.substr(0, end);
  while (!head.empty()) {
    std::string_view line = head.substr(0, head.find('\n'));
    // The extra 1 drops the newline, and the minimum covers a last line without one: "a:1\nb:2"
    // loses 4 characters, then 3. Even an empty line removes a character, so the loop ends.
    head.remove_prefix(std::min(head.size(), line.size() + 1));
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A name that comes twice keeps its last value.
    headers[std::string(line.substr(0, colon))] = std::string(value);
  }
  std::vector<uint8_t> body;
  if (end != std::string_view::npos) body.assign(data + end + 2, data + size);

  (void)overlay_request::header_value(headers, "x-width");
  (void)overlay_request::header_value(headers, "X-Height");
  auto overlay = overlay_request::read(headers, &body);
  if (overlay.has_value()) {
    const Overlay& o = overlay.value();
    if (o.width == 0 || o.height == 0) std::abort();
    if (o.width > overlay_request::kMaxSide || o.height > overlay_request::kMaxSide) std::abort();
    // Four bytes a pixel, so 2 by 3 needs 24 bytes. Widening the first factor keeps the product in
    // 64 bits.
    if (o.pixels.size() != uint64_t{o.width} * o.height * 4) std::abort();
  } else if (overlay.error().empty()) {
    std::abort();
  }
  if (overlay_request::read(headers, nullptr).has_value()) std::abort();  // a JSON call never makes an overlay
  return 0;
}
