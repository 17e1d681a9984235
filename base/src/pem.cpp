/*
 * The block is assembled in one string, from the label, the trimmed headers and the encoded
 * contents.
 */
#include "base/pem.h"

#include "base/ascii_space.h"
#include "base/base64.h"

namespace base {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kBase64LineLength = 64;

}  // namespace

std::string pem_text(std::string_view label, std::span<const std::string> headers, std::span<const uint8_t> contents) {
  std::string out = "-----BEGIN ";
  out.append(label).append("-----").append(kLineEnd);
  if (!headers.empty()) {
    for (const auto& header : headers) out.append(trim_ascii(header)).append(kLineEnd);
    out += kLineEnd;
  }
  const std::string base64 = base64_encode(contents);
  for (size_t i = 0; i < base64.size(); i += kBase64LineLength) {
    // append stops at the end of the text, so the last line may be shorter: 50 bytes encode to 68
    // characters, giving lines of 64 and 4.
    out.append(base64, i, kBase64LineLength).append(kLineEnd);
  }
  out.append("-----END ").append(label).append("-----").append(kLineEnd);
  return out;
}

}  // namespace base
