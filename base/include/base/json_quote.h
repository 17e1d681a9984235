#pragma once
// A JSON string literal (with its quotes) for any bytes. Valid UTF-8 passes unchanged; a byte that
// does not start or continue a valid UTF-8 sequence becomes U+FFFD, so the output is always valid
// JSON and valid UTF-8. Control characters, '"' and '\' are escaped.
#include <string>
#include <string_view>

namespace base {

std::string json_quote(std::string_view text);

}  // namespace base
