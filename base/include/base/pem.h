#pragma once
// The PEM text of one block (RFC 7468). Pinned certificates are compared and ids are hashed over
// these bytes, so the encoding is fixed: the BEGIN line; the header lines, each without the ASCII
// white space around it, and an empty line, when there are any; the Base64 of the contents in
// lines of 64 characters (none when the contents are empty); the END line. Every line, the last
// included, ends with CR LF.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

std::string pem_text(std::string_view label, std::span<const std::string> headers, std::span<const uint8_t> contents);

}  // namespace base
