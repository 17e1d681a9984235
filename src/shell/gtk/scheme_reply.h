/*
 * Declares the two ways to finish a custom-scheme request, with raw bytes or with text; both take
 * extra headers in order, and a name may repeat.
 */
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace orvane::shell::gtk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::vector<std::uint8_t> body, const HeaderList& headers);
void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text, const HeaderList& headers);

}  // namespace orvane::shell::gtk
