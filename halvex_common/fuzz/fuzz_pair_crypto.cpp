// The pairing's readers of outside bytes: hex, Base64 and PEM text, and the certificate checks run
// on whatever PEM block the text holds. A block that reads must write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/openssl.hpp"
#include "crypto/pem.hpp"
#include "hex_field.hpp"

#include <base/base64.h>
#include <base/hex.h>

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto bytes = hex_decode(text)) {
    if (bytes->size() * 2 != text.size()) std::abort();
    if (base::to_hex(*bytes, base::HexCase::Upper).size() != text.size()) std::abort();
  } else {
    (void)bytes.error().text();
  }
  if (auto bytes = base::base64_decode(text)) {
    if (auto again = base::base64_decode(base::base64_encode(*bytes)); !again || *again != *bytes) std::abort();
  }
  if (auto bytes = base::base64_decode(text, base::Base64Reading::Lenient)) {
    if (auto again = base::base64_decode(base::base64_encode(*bytes)); !again || *again != *bytes) std::abort();
  }

  auto block = parse_pem(text);
  if (!block) return 0;
  (void)to_string(*block);
  if (block->headers.empty()) {
    auto again = parse_pem(block->to_pem());
    if (!again || *again != *block) std::abort();
  }
  const OpenSslCrypto crypto;
  (void)crypto.server_signature(*block);
  (void)crypto.client_signature(*block);
  (void)crypto.signature_tie(*block, std::span<const PemBlock>(&*block, 1));
  const uint8_t secret[16] = {};
  (void)crypto.verify_signature(ByteView(secret), ByteView(block->contents.data(), block->contents.size()), *block);
  CryptoError::drain();  // each run starts with an empty error queue
  return 0;
}
