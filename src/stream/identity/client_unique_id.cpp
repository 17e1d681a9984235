/*
 * Hashes the certificate's PEM text and prints the result as fixed-width hexadecimal.
 */
#include "stream/identity/client_unique_id.h"

#include <cstdint>
#include <cstdio>

namespace orvane::stream {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = kFnvOffsetBasis;
  // Unsigned, so bytes above 0x7F are not sign-extended into the hash.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace

std::string client_unique_id(const PemBlock& certificate) {
  // Sixteen digits, zero-padded, plus the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(fnv1a_64(certificate.to_pem())));
  return text;
}

}  // namespace orvane::stream
