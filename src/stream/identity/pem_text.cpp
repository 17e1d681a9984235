#include "stream/identity/pem_text.h"

#include <string_view>

namespace orvane::stream {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kBase64LineLength = 64;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string encode_pem(const PemBlock& block) {
  std::string out = "-----BEGIN " + block.label + "-----";
  out += kLineEnd;
  if (!block.headers.empty()) {
    for (const auto& header : block.headers) {
      out += trim(header);
      out += kLineEnd;
    }
    out += kLineEnd;
  }
  const std::string base64 = halvex::base64_encode(block.contents.data(), block.contents.size());
  for (size_t i = 0; i < base64.size(); i += kBase64LineLength) {
    out.append(base64, i, kBase64LineLength);
    out += kLineEnd;
  }
  out += "-----END " + block.label + "-----";
  out += kLineEnd;
  return out;
}

}  // namespace orvane::stream
