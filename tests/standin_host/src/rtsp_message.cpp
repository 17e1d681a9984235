/*
 * Splits RTSP text into request line, headers and body, and writes replies back out as text. The
 * head parser works alone for transports with separate body packets; the full parser runs it first
 * and then cuts the body by its declared length. Both are stateless and start again from the first
 * byte on each call, so a reader can call them repeatedly on a growing buffer.
 */
#include "rtsp_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace standin {

static bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, hence the casts for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* RtspRequest::header(std::string_view name) const {
  for (const RtspHeader& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

RtspParseResult parse_rtsp_head(std::string_view data) {
  RtspParseResult r;
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // The status stays Incomplete by default; this limit ends the wait for an empty line that does
    // not come.
    if (data.size() > 65536) {
      r.status = RtspParse::Malformed;
      r.error = "head over 64 KiB";
    }
    return r;
  }
  std::string_view head = data.substr(0, end);
  r.consumed = end + 4;
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  // method SP target SP protocol
  size_t s1 = first.find(' ');
  // Passing npos through matters: npos + 1 wraps to 0 and would search from the start again.
  size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) {
    r.status = RtspParse::Malformed;
    r.error = "bad request line";
    return r;
  }
  r.request.method = std::string(first.substr(0, s1));
  r.request.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
  // Everything after the second blank lands here, so a request line with a third blank fails the
  // protocol check.
  r.request.protocol = std::string(first.substr(s2 + 1));
  if (r.request.protocol != "RTSP/1.0") {
    r.status = RtspParse::Malformed;
    r.error = "protocol is not RTSP/1.0";
    return r;
  }
  // With no line break in the head there are no headers, and the loop is skipped.
  size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t e = head.find("\r\n", at);
    std::string_view line = head.substr(at, e == std::string_view::npos ? std::string_view::npos : e - at);
    at = e == std::string_view::npos ? head.size() : e + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      r.status = RtspParse::Malformed;
      r.error = "header line without a name";
      return r;
    }
    std::string_view value = line.substr(colon + 1);
    // "Name: value": one blank after the colon separates; further blanks belong to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Two blanks after the colon therefore leave a value of one blank, which differs from an empty
    // value.
    r.request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  r.status = RtspParse::Complete;
  return r;
}

RtspParseResult parse_rtsp_request(std::string_view data) {
  RtspParseResult r = parse_rtsp_head(data);
  if (r.status != RtspParse::Complete) return r;
  size_t body_len = 0;
  if (const std::string* cl = r.request.header("Content-Length")) {
    auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), body_len);
    // The whole value must be digits: "12x" stops before the end and fails, as does a leading
    // blank. Bodies above 1 MiB are refused before the sum below is formed.
    if (ec != std::errc() || p != cl->data() + cl->size() || body_len > (1u << 20)) {
      r.status = RtspParse::Malformed;
      r.error = "bad Content-Length";
      return r;
    }
  }
  // The head stays filled in the result, but the status tells the caller to come back with more
  // bytes.
  if (data.size() < r.consumed + body_len) {
    r.status = RtspParse::Incomplete;
    return r;
  }
  r.request.body = std::string(data.substr(r.consumed, body_len));
  r.consumed += body_len;
  return r;
}

const char* reason_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 454: return "Session Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Content-Length is not added here; a caller with a body must put it among the headers. Without
// the body, the text ends at the empty line.
std::string serialize_reply(const RtspReply& reply, bool with_body) {
  std::string out = "RTSP/1.0 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const RtspHeader& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
  out += "\r\n";
  if (with_body) out += reply.body;
  return out;
}

}  // namespace standin
