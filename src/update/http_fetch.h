#pragma once
// One HTTP GET through libcurl, its body handed over chunk by chunk, under the limits of a
// TransferWatch read against the given clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/expected.h"
#include "update/transfer_watch.h"

namespace orvane::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::string user_agent;
  TransferLimits limits;
  // The most body bytes an answer may bring; a longer or longer-announced body ends the transfer at
  // once with an error. Zero: no ceiling.
  std::uint64_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none without a (decimal) Content-Length
};

// Called once per received body chunk of a success (2xx) answer, in order, with the announced size;
// a text it answers ends the transfer with that text as its error.
using ChunkSink =
    std::function<std::optional<std::string>(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total)>;

}  // namespace orvane::update
