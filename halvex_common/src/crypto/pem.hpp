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
  std::vector<std::string> headers;  // never read from PEM text; empty for the blocks this package makes
  std::vector<uint8_t> contents;
  bool operator==(const PemBlock&) const = default;
  // The fixed PEM text of base::pem_text: BEGIN line, header lines, Base64 lines of 64 characters,
  // END line, every line ended with CR LF.
  std::string to_pem() const;
};

// Names the label and the size, never the contents.
std::string to_string(const PemBlock& block);

// Reads the first PEM block of the text.
base::Expected<PemBlock, std::string> parse_pem(std::string_view text);
// The same, and sets rest to the text after the block's END line.
base::Expected<PemBlock, std::string> parse_pem(std::string_view text, std::string_view& rest);

}  // namespace halvex
