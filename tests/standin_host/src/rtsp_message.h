// RTSP/1.0 requests as the host reads them and replies as it writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct RtspHeader {
  std::string name, value;
};

struct RtspRequest {
  std::string method, target, protocol;
  std::vector<RtspHeader> headers;  // in the order received
  std::string body;
  // Header names compare without regard to case; the first match wins.
  const std::string* header(std::string_view name) const;
};

struct RtspReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<RtspHeader> headers;
  std::string body;
};

enum class RtspParse { Complete, Incomplete, Malformed };

// Reads one request from the start of `data`: the head up to the empty line, then as many body
// bytes as "Content-Length" says. Incomplete means more bytes are needed.
struct RtspParseResult {
  RtspParse status = RtspParse::Incomplete;
  RtspRequest request;
  size_t consumed = 0;
  std::string error;
};
RtspParseResult parse_rtsp_request(std::string_view data);

// The head alone (no body), for transports that carry the body separately.
RtspParseResult parse_rtsp_head(std::string_view data);

std::string serialize_reply(const RtspReply& reply, bool with_body = true);
const char* reason_text(int status);

}  // namespace standin
