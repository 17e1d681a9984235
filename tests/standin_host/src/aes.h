// AES-128 in the two modes the stream uses, over OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "bytes.h"

namespace standin {

using Key16 = std::array<uint8_t, 16>;

// GCM without additional data; the tag is always 16 bytes.
std::optional<Bytes> gcm_encrypt(const Key16& key, const uint8_t* iv, size_t iv_len, const uint8_t* plain, size_t len,
                                 uint8_t tag[16]);
std::optional<Bytes> gcm_decrypt(const Key16& key, const uint8_t* iv, size_t iv_len, const uint8_t* cipher, size_t len,
                                 const uint8_t tag[16]);

// CBC with PKCS#7 padding, one message per call.
std::optional<Bytes> cbc_encrypt_padded(const Key16& key, const uint8_t iv[16], const uint8_t* plain, size_t len);
std::optional<Bytes> cbc_decrypt_padded(const Key16& key, const uint8_t iv[16], const uint8_t* cipher, size_t len);

// CBC whose chain runs on across messages, without padding of its own: each call takes whole
// blocks and continues from the last ciphertext block of the previous call.
class CbcChain {
 public:
  CbcChain(const Key16& key, const uint8_t iv[16], bool encrypt);
  ~CbcChain();
  CbcChain(const CbcChain&) = delete;
  CbcChain& operator=(const CbcChain&) = delete;
  std::optional<Bytes> update(const uint8_t* data, size_t len);  // len must be a multiple of 16

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Bytes random_bytes(size_t n);

}  // namespace standin
