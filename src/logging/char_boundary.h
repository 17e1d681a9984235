#pragma once
// Character boundaries of UTF-8 text, where the log readers cut.

#include <cstddef>
#include <string_view>

namespace orvane::logging {

// The first character boundary at or after pos (the text's length when pos is past it). The
// text must be valid UTF-8.
size_t next_char_boundary(std::string_view text, size_t pos);

}  // namespace orvane::logging
