#pragma once
// Verification of installers against minisign signatures (Ed25519; the pre-hashed form signs the
// BLAKE2b-512 digest of the file, the legacy form the file itself), with the trusted comment
// covered by the global signature and the key id matched against the public key's.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "update/update_errors.h"

namespace orvane::update {

// Base64 of the standard alphabet as the release carries it: tab, line feed, form feed, carriage
// return, blank and "=" are skipped wherever they stand, left-over bits at the end are dropped.
base::Expected<std::vector<std::uint8_t>, UpdateFailure> decode_base64_lenient(std::string_view text);
// The same, and the bytes must be UTF-8 text.
base::Expected<std::string, UpdateFailure> decode_signature_text(std::string_view base64_text);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureForm { Prehashed, Legacy };

struct MinisignSignature {
  SignatureForm form = SignatureForm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file, or the reason it is not one.
base::Expected<MinisignPublicKey, std::string> read_public_key(std::string_view file_text);
// The text of a signature file, or the reason it is not one.
base::Expected<MinisignSignature, std::string> read_signature(std::string_view file_text);
// Success, or the reason the signature does not hold for these bytes and this key.
base::Expected<void, std::string> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                                         const MinisignPublicKey& key);

// The whole check as the installer step runs it, both texts in base64 as the release and the
// configuration hold them.
base::Expected<void, UpdateFailure> verify_installer_signature(std::span<const std::uint8_t> data,
                                                               std::string_view signature_base64,
                                                               std::string_view public_key_base64);

}  // namespace orvane::update
