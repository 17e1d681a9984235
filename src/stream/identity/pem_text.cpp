/*
 * Hands the block's label, headers and contents to the shared encoder.
 */
#include "stream/identity/pem_text.h"

#include "base/pem.h"

namespace orvane::stream {

std::string encode_pem(const PemBlock& block) {
  return base::pem_text(block.label, block.headers, block.contents);
}

}  // namespace orvane::stream
