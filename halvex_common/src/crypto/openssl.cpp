/*
 * Carries out the hashing, AES, certificate and signature steps of pairing through OpenSSL's C
 * API. Certificates and keys arrive as PEM blocks whose contents are DER, are parsed anew on each
 * call and sit in owning pointers, so an early return frees them. An OpenSSL failure is drained
 * from the calling thread's error queue into a CryptoError, logged under the operation's span and
 * returned, while a wrong buffer size or short AES key ends the process through base::fatal. The
 * methods share no state but that queue, so what one call leaves in it can show up in the next
 * drain.
 */
#include "crypto/openssl.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include <base/fatal.h>
#include <base/random_bytes.h>

#include "log.hpp"

namespace halvex {
namespace {
constexpr std::string_view kTarget = "halvex_common::crypto::openssl";

// The free function is a template argument, so the deleter holds no data and needs no pointer
// passed in when a handle is made. unique_ptr does not call it for null.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
// BIO_free returns an int, which does not fit Deleter's void function parameter, hence this
// wrapper.
void bio_free(BIO* b) {
  BIO_free(b);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, bio_free>>;

// Logs the failure in the operation's span and returns it.
base::Unexpected<CryptoError> fail(std::string_view span) {
  // Draining also empties the queue, so these entries are not reported again by a later failure.
  // If OpenSSL queued nothing, the logged text is the plain "OpenSSL error".
  CryptoError e = CryptoError::drain();
  log::emit(log::Level::Error, kTarget, span, {}, {{"error", e.text()}});
  return base::unexpected(std::move(e));
}

base::Expected<X509Ptr, CryptoError> decode_certificate(const PemBlock& block, std::string_view span) {
  // d2i_X509 moves the pointer it is given past what it read, so it gets a local copy.
  const unsigned char* p = block.contents.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block.contents.size())));
  if (!cert) return fail(span);
  return cert;
}

base::Expected<Bytes, CryptoError> signature_of(const PemBlock& certificate, std::string_view span) {
  auto cert = ORVANE_TRY(decode_certificate(certificate, span));
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert.get());
  if (!sig) return fail(span);
  const uint8_t* data = ASN1_STRING_get0_data(sig);
  // The signature still belongs to cert, which is freed on return, so the bytes are copied out
  // here.
  return Bytes(data, data + ASN1_STRING_length(sig));
}

base::Expected<Bytes, CryptoError> aes_ecb(bool encrypt, ByteView key, ByteView data, std::string_view span) {
  // AES-128 reads exactly 16 bytes through a bare pointer, so a shorter key would be read past its
  // end. Of a longer key only the first 16 bytes count.
  if (key.size() < 16) {
    base::fatal("pairing key shorter than 16 bytes");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(span);
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  if (ok != 1) return fail(span);
  // With padding on, decryption would hold back the last whole block as possible padding, and
  // since no final call follows, 32 bytes in would give only 16 out.
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return fail(span);
  // OpenSSL may need up to a block of room beyond the input, so the buffer starts larger and is
  // cut to what was written. For 40 bytes in, 56 are reserved and 32 written; the last 8 stay in
  // the context and are dropped with it.
  Bytes out(data.size() + 16);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return fail(span);
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

base::Expected<std::string, CryptoError> bio_text(BIO* bio, std::string_view span) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The text belongs to the BIO, so a copy is returned. An empty BIO counts as a failure, since
  // the callers have just written to it.
  if (len <= 0 || !data) return fail(span);
  return std::string(data, static_cast<size_t>(len));
}
}  // namespace

std::string CryptoErrorEntry::text() const {
  char head[32];
  // The code is padded to eight hex digits. Even a 64-bit code takes 6 + 16 + 1 characters and the
  // terminator, 24 in all, so head has room.
  std::snprintf(head, sizeof head, "error:%08lX:", code);
  std::string out = head;
  const char* lib = ERR_lib_error_string(code);
  out += lib ? std::string(lib) : "lib(" + std::to_string(ERR_GET_LIB(code)) + ")";
  out += ":";
  out += function.empty() ? std::string("func(0)") : function;
  out += ":";
  const char* reason = ERR_reason_error_string(code);
  out += reason ? std::string(reason) : "reason(" + std::to_string(ERR_GET_REASON(code)) + ")";
  out += ":" + file + ":" + std::to_string(line);
  if (!data.empty()) out += ":" + data;
  return out;
}

CryptoError CryptoError::drain() {
  CryptoError e;
  for (;;) {
    const char* file = nullptr;
    const char* func = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    // Each call removes the oldest entry and returns its code, and 0 means the queue is empty. The
    // strings are copied at once because they belong to OpenSSL's queue, whose slots are reused by
    // later errors.
    unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags);
    if (code == 0) break;
    CryptoErrorEntry entry;
    entry.code = code;
    entry.file = file ? file : "";
    entry.line = line;
    entry.function = func ? func : "";
    // Only this flag says that data is printable text.
    if (data && (flags & ERR_TXT_STRING)) entry.data = data;
    e.entries.push_back(std::move(entry));
  }
  return e;
}

std::string CryptoError::text() const {
  if (entries.empty()) return "OpenSSL error";
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += entries[i].text();
  }
  return out;
}

void OpenSslCrypto::hash(bool use_sha256, ByteView data, std::span<uint8_t> out) const {
  const size_t expected = use_sha256 ? 32 : 20;
  // EVP_Q_digest is not told how long out is, so a shorter buffer would be overrun; the check must
  // come before the call.
  if (out.size() != expected) {
    base::fatal("digest output of the wrong length");
  }
  size_t written = 0;
  if (EVP_Q_digest(nullptr, use_sha256 ? "SHA256" : "SHA1", nullptr, data.data(), data.size(), out.data(), &written) !=
          1 ||
      written != expected) {
    // The digests are built into every OpenSSL; losing them is not a recoverable state.
    base::fatal("digest failed");
  }
}

base::Expected<Bytes, CryptoError> OpenSslCrypto::encrypt_aes(ByteView key, ByteView data) const {
  return aes_ecb(true, key, data, "encrypt_aes");
}
base::Expected<Bytes, CryptoError> OpenSslCrypto::decrypt_aes(ByteView key, ByteView data) const {
  return aes_ecb(false, key, data, "decrypt_aes");
}

// Gives the same bytes as server_signature for the same certificate; the two differ only in the
// span a failure is logged under.
base::Expected<Bytes, CryptoError> OpenSslCrypto::client_signature(const PemBlock& certificate) const {
  return signature_of(certificate, "client_signature");
}
base::Expected<Bytes, CryptoError> OpenSslCrypto::server_signature(const PemBlock& certificate) const {
  return signature_of(certificate, "server_signature");
}

// Tries the certificate's own key first, then the sent issuers in order, and falls back to
// comparing names when no key fits. Only a certificate that cannot be decoded or has no usable key
// gives an error; a signature that does not verify is an ordinary result.
base::Expected<OpenSslCrypto::SignatureTie, CryptoError> OpenSslCrypto::signature_tie(
    const PemBlock& certificate, std::span<const PemBlock> issuers) const {
  constexpr std::string_view span = "signature_tie";
  auto cert = ORVANE_TRY(decode_certificate(certificate, span));
  EVP_PKEY* own = X509_get0_pubkey(cert.get());
  if (!own) return fail(span);
  const int self = X509_verify(cert.get(), own);
  // A failed check leaves entries in the queue. Left there, they would turn a later plain refusal
  // in verify_signature into an error.
  ERR_clear_error();
  if (self == 1) return SignatureTie::OwnKey;
  const X509_NAME* issuer_name = X509_get_issuer_name(cert.get());
  for (const PemBlock& block : issuers) {
    const unsigned char* p = block.contents.data();
    X509Ptr issuer(d2i_X509(nullptr, &p, static_cast<long>(block.contents.size())));
    // An issuer that does not parse or has another name is passed over, not reported. Several may
    // share the name, so the search goes on until one verifies.
    if (!issuer || X509_NAME_cmp(X509_get_subject_name(issuer.get()), issuer_name) != 0) continue;
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    // A key sent beside a signature proves nothing when it could have been made to fit a signature
    // copied from elsewhere: easy with a chosen RSA exponent or an elliptic curve, as hard as
    // factoring with the common RSA exponent.
    BIGNUM* e = nullptr;
    // The number is allocated by EVP_PKEY_get_bn_param because e starts null. If an earlier test
    // stops the chain, e stays null, which BN_free accepts. RSA_F4 is 65537.
    const bool common_rsa = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                            EVP_PKEY_get_bn_param(key, "e", &e) == 1 && BN_is_word(e, RSA_F4);
    BN_free(e);
    if (common_rsa && X509_verify(cert.get(), key) == 1) {
      ERR_clear_error();
      return SignatureTie::SentIssuer;
    }
  }
  ERR_clear_error();
  // Reached when neither the own key nor an accepted issuer verified: equal subject and issuer
  // names then mean a claim to be self-signed that its own key does not bear out.
  return X509_NAME_cmp(X509_get_subject_name(cert.get()), issuer_name) == 0 ? SignatureTie::NamesItselfButForged
                                                                            : SignatureTie::NoSentIssuer;
}

base::Expected<bool, CryptoError> OpenSslCrypto::verify_signature(ByteView data, ByteView signature,
                                                                  const PemBlock& certificate) const {
  constexpr std::string_view span = "verify_signature";
  auto cert = ORVANE_TRY(decode_certificate(certificate, span));
  Pkey key(X509_get_pubkey(cert.get()));
  if (!key) return fail(span);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return fail(span);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return fail(span);
  if (EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1) return fail(span);
  int r = EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size());
  if (r == 1) return true;
  // A refusal with nothing queued is false, while one that left entries is returned as an error.
  // Callers must therefore take only a true value as verified, and expect a bad signature in
  // either form.
  CryptoError e = CryptoError::drain();
  if (e.entries.empty()) return false;
  log::emit(log::Level::Error, kTarget, span, {}, {{"error", e.text()}});
  return base::unexpected(std::move(e));
}

base::Expected<Bytes, CryptoError> OpenSslCrypto::sign_data(const PemBlock& private_key, ByteView data) const {
  constexpr std::string_view span = "sign_data";
  const unsigned char* p = private_key.contents.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(private_key.contents.size())));
  if (!key) return fail(span);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return fail(span);
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return fail(span);
  if (EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1) return fail(span);
  size_t len = 0;
  // The first call, without a buffer, only gives the largest possible length; the second signs and
  // sets the real one, to which out is then cut. A 2048-bit RSA key gives 256 bytes.
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1) return fail(span);
  Bytes out(len);
  if (EVP_DigestSignFinal(ctx.get(), out.data(), &len) != 1) return fail(span);
  out.resize(len);
  return out;
}

base::Expected<ClientIdentity, CryptoError> OpenSslCrypto::generate_client_identity() const {
  constexpr std::string_view span = "generate_client_identity";
  Pkey key(EVP_RSA_gen(2048));  // public exponent 65537
  if (!key) return fail(span);

  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!key_bio) return fail(span);
  // The null cipher and passphrase arguments make OpenSSL write the key unencrypted.
  if (PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(span);
  }
  auto key_text = ORVANE_TRY(bio_text(key_bio.get(), span));

  NamePtr name(X509_NAME_new());
  if (!name) return fail(span);
  const std::pair<const char*, const char*> entries[] = {
      {"C", "US"}, {"ST", "CA"}, {"L", "San Francisco"}, {"O", "Example Corp"}, {"CN", kClientCertificateCommonName}};
  // The first -1 has OpenSSL measure the string, and the second appends the entry, so the name
  // keeps the order of this table.
  for (const auto& [field, value] : entries) {
    if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                   -1, 0) != 1) {
      return fail(span);
    }
  }

  X509Ptr cert(X509_new());
  if (!cert) return fail(span);
  // The version field counts from zero, so 2 stands for X.509 v3.
  if (X509_set_version(cert.get(), 2) != 1) return fail(span);
  // A new certificate object's serial is 0, which RFC 5280 forbids and X.509 readers have begun
  // to refuse: a random odd number below 2^63.
  const uint64_t serial = (base::random_u64() >> 1) | 1;
  if (ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) != 1) return fail(span);
  // Both setters copy the name, so one object serves as subject and issuer, as a self-signed
  // certificate needs, and is still freed here.
  if (X509_set_subject_name(cert.get(), name.get()) != 1) return fail(span);
  if (X509_set_issuer_name(cert.get(), name.get()) != 1) return fail(span);
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail(span);
  TimePtr not_before(X509_gmtime_adj(nullptr, 0));
  if (!not_before || X509_set1_notBefore(cert.get(), not_before.get()) != 1) return fail(span);
  TimePtr not_after(X509_gmtime_adj(nullptr, 365L * 86400L));
  if (!not_after || X509_set1_notAfter(cert.get(), not_after.get()) != 1) return fail(span);
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, so success is any positive number, not just 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(span);

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio) return fail(span);
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) return fail(span);
  auto cert_text = ORVANE_TRY(bio_text(cert_bio.get(), span));

  auto cert_block = parse_pem(cert_text);
  auto key_block = parse_pem(key_text);
  if (!cert_block || !key_block) {
    base::fatal("OpenSSL wrote PEM text that does not read back");
  }
  return ClientIdentity{std::move(*cert_block), std::move(*key_block)};
}

}  // namespace halvex
