#pragma once
// UTF-8 helpers for texts read from files and the environment.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::logging {

bool is_valid_utf8(std::string_view bytes);

// Decodes the bytes, replacing each invalid sequence (its maximal valid prefix, or one byte) by
// U+FFFD, so that no text is lost around a damaged spot.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace orvane::logging
