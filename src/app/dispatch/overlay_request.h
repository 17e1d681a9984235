#pragma once
// Checks the raw request of stream_set_overlay (RGBA body, size in the headers x-width and x-height,
// x-dismissable) and turns it into an Overlay, or the first failure's text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_result.h"
#include "app/dispatch/records.h"

namespace orvane::dispatch::overlay_request {

inline constexpr std::uint32_t kMaxSide = 8192;

using Headers = std::map<std::string, std::string>;

// Header names compare without regard to ASCII case.
std::optional<std::string_view> header(const Headers& headers, std::string_view name);

// An unsigned 32-bit decimal (one optional leading "+") in visible ASCII (a tab passes), else
// "<name> başlığı eksik ya da geçersiz".
CommandResult<std::uint32_t> header_value(const Headers& headers, std::string_view name);

// `body` is null when the call carried a JSON argument object instead of raw bytes. Each side is
// 1 to kMaxSide pixels.
CommandResult<Overlay> read(const Headers& headers, const std::vector<std::uint8_t>* body);

}  // namespace orvane::dispatch::overlay_request
