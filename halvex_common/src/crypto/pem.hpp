#pragma once
// PEM blocks (RFC 7468): a label and the DER bytes between the BEGIN and END lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <base/expected.h>

namespace halvex {

struct PemBlock {
  std::string label;
  std::vector<std::string> headers;  // always empty for the blocks this package writes
  std::vector<uint8_t> contents;
  bool operator==(const PemBlock&) const = default;
  // BEGIN line, Base64 lines of 64 characters, END line; every line ends with CR LF.
  std::string to_pem() const;
};

// Names the label and the size, never the contents.
std::string to_string(const PemBlock& block);

// Reads the first PEM block of the text.
base::Expected<PemBlock, std::string> parse_pem(std::string_view text);

std::string base64_encode(const uint8_t* data, size_t len);
base::Expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace halvex
