#pragma once
// Every cryptographic step of pairing, and the client's identity, on OpenSSL 3. Random bytes come
// from base::random_bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <base/expected.h>

#include "crypto/pem.hpp"

namespace halvex {

struct CryptoErrorEntry {
  unsigned long code = 0;
  std::string file;
  int line = 0;
  std::string function;  // empty when OpenSSL gives none
  std::string data;      // empty when there is none
  std::string text() const;
};

// The failure of a primitive: what OpenSSL had queued on this thread, oldest first.
struct CryptoError {
  std::vector<CryptoErrorEntry> entries;
  // Drains the calling thread's error queue.
  static CryptoError drain();
  std::string text() const;
};

// The client's certificate ("CERTIFICATE") and unencrypted PKCS#8 key ("PRIVATE KEY").
struct ClientIdentity {
  PemBlock certificate;
  PemBlock private_key;
};

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class OpenSslCrypto {
 public:
  // SHA-256 (32 bytes) when use_sha256, else SHA-1 (20 bytes); out must have exactly that size.
  void hash(bool use_sha256, ByteView data, std::span<uint8_t> out) const;
  base::Expected<ClientIdentity, CryptoError> generate_client_identity() const;
  // AES-128-ECB without padding over whole blocks; a trailing partial block is dropped.
  base::Expected<Bytes, CryptoError> encrypt_aes(ByteView key, ByteView data) const;
  base::Expected<Bytes, CryptoError> decrypt_aes(ByteView key, ByteView data) const;
  // The signatureValue bytes of a DER certificate.
  base::Expected<Bytes, CryptoError> client_signature(const PemBlock& certificate) const;
  base::Expected<Bytes, CryptoError> server_signature(const PemBlock& certificate) const;
  // Whose signature a certificate carries, checked against its own key and the issuer
  // certificates sent with it.
  enum class SignatureTie { OwnKey, SentIssuer, NamesItselfButForged, NoSentIssuer };
  base::Expected<SignatureTie, CryptoError> signature_tie(const PemBlock& certificate,
                                                          std::span<const PemBlock> issuers) const;
  // SHA-256 RSA (PKCS#1 v1.5) with the certificate's public key.
  base::Expected<bool, CryptoError> verify_signature(ByteView data, ByteView signature,
                                                     const PemBlock& certificate) const;
  base::Expected<Bytes, CryptoError> sign_data(const PemBlock& private_key, ByteView data) const;
};

// The fixed common name of every generated client certificate.
inline constexpr const char* kClientCertificateCommonName = "client.orvane.invalid";

}  // namespace halvex
