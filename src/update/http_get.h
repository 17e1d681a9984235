#pragma once
// The GET that the release check and the download send.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/expected.h"
#include "update/http_fetch.h"

namespace orvane::update {

// The answer's status and size once the body has been received, or the transfer's error text. A
// status outside 2xx is an answer here; callers decide what it means.
base::Expected<HttpResponse, std::string> http_get(const HttpRequest& request, const base::Clock& clock,
                                                   const ChunkSink& sink);

// The text of a header value that a request could not carry (a line break or another control byte).
std::optional<std::string> header_value_problem(std::string_view value);

}  // namespace orvane::update
