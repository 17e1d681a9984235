/*
 * Decodes base64-wrapped minisign key and signature texts into fixed-size fields and checks an
 * installer's bytes against them. verify_installer_signature runs the whole path: the key text and
 * then the signature text are decoded, required to be UTF-8 and parsed, and verify gets the
 * result. verify compares the key ids, checks the file's signature, then the global signature that
 * ties the trusted comment to it. The readers and verify answer with a plain reason, which the
 * outer function wraps in the UpdateFailure of that stage. No state is kept between calls.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/hex.h"
#include "logging/utf8.h"

namespace orvane::update {

namespace {

// Field sizes of the two minisign files.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kPublicKeyLineBytes = kAlgorithmSize + kKeyIdSize + kPublicKeySize;  // 42
constexpr std::size_t kSignatureLineBytes = kAlgorithmSize + kKeyIdSize + kSignatureSize;  // 74
// Both prefixes end in a blank that must be present, so a line with "trusted comment:" and nothing
// after it is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The two tags differ in case only: "Ed" marks a signature over the file itself, "ED" one over its
// BLAKE2b-512 digest. A public key is accepted with "Ed" alone, whichever form its signatures
// take.
constexpr std::string_view kEd25519 = "Ed";
constexpr std::string_view kEd25519Prehashed = "ED";

// The file's lines without their line ends ("\n" or "\r\n"); a last line without an end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a", "",
  // "b": a final line end adds no empty line, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Insists on the exact decoded size, which lets the readers copy fields at fixed offsets without
// further bounds checks. `what` names the line in the reason.
base::Expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line, std::size_t size,
                                                                   std::string_view what) {
  auto bytes = decode_base64_lenient(line);
  if (!bytes) return base::unexpected(std::string(what) + " base64 değil");
  if (bytes->size() != size) {
    return base::unexpected(std::string(what) + " " + std::to_string(bytes->size()) + " bayt; " + std::to_string(size) +
                            " bayt olmalı");
  }
  return std::move(bytes).value();
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Any OpenSSL failure, such as a key it cannot load, counts as a signature that does not hold.
bool ed25519_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature,
                    const std::array<std::uint8_t, 32>& key) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 hashes internally; OpenSSL takes such messages
  // in one call, not in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because the call can also return a negative value on error, which would read
  // as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool digest(const EVP_MD* md, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  // Sized before the call because EVP_Digest writes straight into the buffer; for BLAKE2b-512 that
  // is 64 bytes.
  out.assign(static_cast<std::size_t>(EVP_MD_get_size(md)), 0);
  unsigned int size = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) == 1 && size == out.size();
}

}  // namespace

base::Expected<std::vector<std::uint8_t>, UpdateFailure> decode_base64_lenient(std::string_view text) {
  auto bytes = base::base64_decode(text, base::Base64Reading::Lenient);
  if (!bytes) return base::unexpected(failure(UpdateError::Base64Invalid));
  return std::move(bytes).value();
}

base::Expected<std::string, UpdateFailure> decode_signature_text(std::string_view base64_text) {
  auto bytes = ORVANE_TRY(decode_base64_lenient(base64_text));
  std::string text(bytes.begin(), bytes.end());
  if (!logging::is_valid_utf8(text)) return base::unexpected(failure(UpdateError::SignatureTextNotUtf8));
  return text;
}

base::Expected<MinisignPublicKey, std::string> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // Lines after the second are ignored.
  if (lines.size() < 2) return base::unexpected(std::string("açıklama ve anahtar satırı bekleniyor"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return base::unexpected(std::string("ilk satır \"untrusted comment: \" ile başlamıyor"));
  }
  auto raw = ORVANE_TRY(decode_line(lines[1], kPublicKeyLineBytes, "anahtar satırı"));
  if (std::string_view(reinterpret_cast<const char*>(raw.data()), kAlgorithmSize) != kEd25519) {
    return base::unexpected(std::string("anahtar algoritması Ed25519 değil"));
  }
  MinisignPublicKey key;
  // The 42 bytes are the tag in 0-1, the key id in 2-9 and the key in 10-41.
  std::copy_n(raw.begin() + kAlgorithmSize, kKeyIdSize, key.key_id.begin());
  std::copy_n(raw.begin() + kAlgorithmSize + kKeyIdSize, kPublicKeySize, key.key.begin());
  return key;
}

base::Expected<MinisignSignature, std::string> read_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4) return base::unexpected(std::string("dört satır bekleniyor"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return base::unexpected(std::string("ilk satır \"untrusted comment: \" ile başlamıyor"));
  }
  auto raw = ORVANE_TRY(decode_line(lines[1], kSignatureLineBytes, "imza satırı"));
  MinisignSignature sig;
  const std::string_view algorithm(reinterpret_cast<const char*>(raw.data()), kAlgorithmSize);
  if (algorithm == kEd25519Prehashed) {
    sig.form = SignatureForm::Prehashed;
  } else if (algorithm == kEd25519) {
    sig.form = SignatureForm::Legacy;
  } else {
    return base::unexpected(std::string("bilinmeyen imza algoritması"));
  }
  // Same layout as the key line, with the 64-byte signature in bytes 10-73.
  std::copy_n(raw.begin() + kAlgorithmSize, kKeyIdSize, sig.key_id.begin());
  std::copy_n(raw.begin() + kAlgorithmSize + kKeyIdSize, kSignatureSize, sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return base::unexpected(std::string("üçüncü satır \"trusted comment: \" ile başlamıyor"));
  }
  // lines_of has already taken off "\r", so the text that verify checks holds no line end.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // This line is a bare 64-byte signature, with neither tag nor key id in front.
  auto global = ORVANE_TRY(decode_line(lines[3], kSignatureSize, "genel imza satırı"));
  std::copy(global.begin(), global.end(), sig.global_signature.begin());
  return sig;
}

base::Expected<void, std::string> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                                         const MinisignPublicKey& key) {
  // The id only tells which key was used, and a mismatch gets a clearer reason this way; the
  // signature checks below decide.
  if (signature.key_id != key.key_id) {
    return base::unexpected("imzanın anahtar kimliği " + base::to_hex(signature.key_id) + ", anahtarınki " +
                            base::to_hex(key.key_id));
  }
  // Declared outside the branch because signed_bytes may view it until the check below is done.
  std::vector<std::uint8_t> hashed;
  std::span<const std::uint8_t> signed_bytes = data;
  if (signature.form == SignatureForm::Prehashed) {
    if (!digest(EVP_blake2b512(), data, hashed)) return base::unexpected(std::string("BLAKE2b-512 hesaplanamadı"));
    signed_bytes = hashed;
  }
  if (!ed25519_verify(signed_bytes, signature.signature, key.key)) {
    return base::unexpected(std::string("imza bu dosyaya uymuyor"));
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, so a
  // 10-byte comment makes a 74-byte message. Changing either part makes this check fail.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(global_message, signature.global_signature, key.key)) {
    return base::unexpected(std::string("güvenilen açıklamanın imzası uymuyor"));
  }
  return {};
}

base::Expected<void, UpdateFailure> verify_installer_signature(std::span<const std::uint8_t> data,
                                                               std::string_view signature_base64,
                                                               std::string_view public_key_base64) {
  const auto key_text = ORVANE_TRY(decode_signature_text(public_key_base64));
  auto key = read_public_key(key_text);
  if (!key) return base::unexpected(failure(UpdateError::PublicKeyUnreadable, key.error()));
  const auto signature_text = ORVANE_TRY(decode_signature_text(signature_base64));
  auto signature = read_signature(signature_text);
  if (!signature) return base::unexpected(failure(UpdateError::SignatureUnreadable, signature.error()));
  if (auto checked = verify(data, *signature, *key); !checked) {
    return base::unexpected(failure(UpdateError::SignatureInvalid, checked.error()));
  }
  return {};
}

}  // namespace orvane::update
