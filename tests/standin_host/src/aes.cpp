/*
 * Encrypts and decrypts with AES-128 through OpenSSL contexts that free themselves. The GCM
 * functions and the padded CBC functions make a new context per call, so calls share no state.
 * CbcChain instead keeps one context for its whole life, and its updates must come in message
 * order. OpenSSL failures are reported as an empty optional, except in the random source, which
 * aborts.
 */
#include "aes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace standin {
namespace {

// Lets the early returns below drop a half-configured context without a cleanup path of their own.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

}  // namespace

std::optional<Bytes> gcm_encrypt(const Key16& key, const uint8_t* iv, size_t iv_len, const uint8_t* plain, size_t len,
                                 uint8_t tag[16]) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  Bytes out(len + 16);
  int n = 0, fin = 0;
  // The order matters: the cipher is chosen first, then the IV length, and only then are key and
  // IV given. Otherwise OpenSSL would take the IV at its default length of 12 bytes, while callers
  // may pass 16. The tag exists only after the final step.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv_len), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain, static_cast<int>(len)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

std::optional<Bytes> gcm_decrypt(const Key16& key, const uint8_t* iv, size_t iv_len, const uint8_t* cipher, size_t len,
                                 const uint8_t tag[16]) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  Bytes out(len + 16);
  int n = 0, fin = 0;
  // The expected tag has to be set before the final step, because that step compares it. On a
  // mismatch the function returns none and the bytes decrypted so far are dropped.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv_len), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, cipher, static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

// OpenSSL's padding is on by default, so 5 bytes encrypt to 16 and 16 bytes encrypt to 32.
// Decryption fails if the input is not whole blocks or the padding does not check out.
static std::optional<Bytes> cbc_once(const Key16& key, const uint8_t iv[16], const uint8_t* in, size_t len,
                                     bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  Bytes out(len + 32);
  int n = 0, fin = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(len)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

std::optional<Bytes> cbc_encrypt_padded(const Key16& key, const uint8_t iv[16], const uint8_t* plain, size_t len) {
  return cbc_once(key, iv, plain, len, true);
}
std::optional<Bytes> cbc_decrypt_padded(const Key16& key, const uint8_t iv[16], const uint8_t* cipher, size_t len) {
  return cbc_once(key, iv, cipher, len, false);
}

// Keeps the OpenSSL types out of the header.
struct CbcChain::Impl {
  Ctx ctx{EVP_CIPHER_CTX_new()};
  bool ok = false;
};

// A failed setup is remembered in ok, and each later update() then returns none.
CbcChain::CbcChain(const Key16& key, const uint8_t iv[16], bool encrypt) : impl_(new Impl) {
  impl_->ok = impl_->ctx &&
              EVP_CipherInit_ex(impl_->ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(impl_->ctx.get(), 0) == 1;
}
// Defined here because unique_ptr needs the complete Impl to delete it.
CbcChain::~CbcChain() = default;

std::optional<Bytes> CbcChain::update(const uint8_t* data, size_t len) {
  // With padding off OpenSSL would hold a partial block back until a later call, and the output
  // would no longer match its message. Whole blocks leave nothing behind, so no final step is
  // needed.
  if (!impl_->ok || len % 16 != 0) return std::nullopt;
  Bytes out(len + 16);
  int n = 0;
  if (EVP_CipherUpdate(impl_->ctx.get(), out.data(), &n, data, static_cast<int>(len)) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes random_bytes(size_t n) {
  Bytes b(n);
  // Keys and nonces come from here: without a working random source there is nothing sound to
  // fall back to.
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::abort();
  return b;
}

}  // namespace standin
