/*
 * Reads the first PEM block in a text and writes a block back as text. Reading skips whatever
 * stands before the BEGIN line, joins the trimmed body lines until an END line with the same
 * label, and decodes them as one Base64 string. Header lines are refused, so a block read here has
 * no headers. The two-argument parse_pem also hands back the text after the END line, from which
 * the next block can be read.
 */
#include "crypto/pem.hpp"

#include <base/base64.h>
#include <base/pem.h>

namespace halvex {
namespace {
// The blanks and tabs that RFC 7468 lets stand around a line, and the CR of a CR LF line end.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}
}  // namespace

std::string PemBlock::to_pem() const {
  return base::pem_text(label, headers, contents);
}

std::string to_string(const PemBlock& block) {
  return "PemBlock { label: \"" + block.label + "\", contents: " + std::to_string(block.contents.size()) + " bytes }";
}

base::Expected<PemBlock, std::string> parse_pem(std::string_view text) {
  std::string_view rest;
  return parse_pem(text, rest);
}

base::Expected<PemBlock, std::string> parse_pem(std::string_view text, std::string_view& after) {
  constexpr std::string_view begin = "-----BEGIN ";
  auto start = text.find(begin);
  if (start == std::string_view::npos) return base::unexpected(std::string("malformed framing: no BEGIN line"));
  auto label_end = text.find("-----", start + begin.size());
  if (label_end == std::string_view::npos) return base::unexpected(std::string("malformed framing: BEGIN line"));
  PemBlock block;
  block.label = std::string(text.substr(start + begin.size(), label_end - start - begin.size()));
  if (block.label.find_first_of("\r\n") != std::string::npos)
    return base::unexpected(std::string("malformed framing: label"));
  std::string_view rest = text.substr(label_end + 5);
  const std::string end_line = "-----END " + block.label + "-----";
  std::string b64;
  bool ended = false;
  bool first = true;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    line = trim_line(line);
    // The text starts right after the label's dashes, so the first piece is the tail of the BEGIN
    // line: blanks or a CR may follow there, but in "-----BEGIN X-----abc" the "abc" is refused.
    if (first) {
      first = false;
      if (!line.empty()) return base::unexpected(std::string("malformed framing: BEGIN line"));
      continue;
    }
    if (line.empty()) continue;
    if (line.substr(0, 5) == "-----") {
      if (line != end_line) return base::unexpected(std::string("mismatched END line"));
      ended = true;
      break;
    }
    // A colon is not in the Base64 alphabet, so it marks a header line.
    if (line.find(':') != std::string_view::npos)
      return base::unexpected(std::string("header lines are not supported"));
    b64 += line;
  }
  if (!ended) return base::unexpected(std::string("malformed framing: no END line"));
  auto bytes = base::base64_decode(b64);
  if (!bytes) return base::unexpected(std::string(error_text(bytes.error())));
  block.contents = std::move(*bytes);
  // Set on success only, and a view into the caller's text, which must outlive it.
  after = rest;
  return block;
}

}  // namespace halvex
