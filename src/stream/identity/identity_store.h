#pragma once
// The client identity and the pinned host certificates on disk, under the store folder:
//   client.crt         the client certificate (one PEM block)
//   client.key         the client's private key, unencrypted PKCS#8 (one PEM block), mode 0600
//   hosts/<name>.crt   the certificate pinned for one host key
// Folders are 0700. Every file is written under a temporary name and renamed into place (the
// client certificate last), so a crash never leaves a half-written file. Nothing is cached: each
// call reads the disk again. The functions take no lock; callers do not write one file from two
// threads at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "crypto/openssl.hpp"
#include "stream/identity/identity_error.h"
#include "stream/identity/pem_block.h"

namespace orvane::stream {

// The client certificate and its private key.
using ClientIdentity = halvex::ClientIdentity;

template <class T>
using IdentityResult = base::Expected<T, IdentityError>;

// Makes a new identity; on failure answers the cryptography library's text.
using IdentityGenerator = std::function<base::Expected<ClientIdentity, std::string>()>;

// An RSA-2048 key and a self-signed certificate from the host protocol package.
IdentityGenerator default_identity_generator();

// <application-data folder>/stream; none when the desktop has no data folder.
std::optional<std::filesystem::path> identity_store_dir();

// The stored identity, or a new one created and stored now. A damaged file is reported (Corrupt),
// never replaced; a missing file makes a new pair.
IdentityResult<ClientIdentity> load_or_create_identity(
    const std::filesystem::path& store, const IdentityGenerator& generate = default_identity_generator());

// The certificate pinned under the key; none when nothing is pinned (no `hosts` folder included).
IdentityResult<std::optional<PemBlock>> load_host_certificate(const std::filesystem::path& store, std::string_view key);

// Pins the certificate under the key, replacing an earlier one. Fails only with Io.
IdentityResult<void> remember_host_certificate(const std::filesystem::path& store, std::string_view key,
                                               const PemBlock& certificate);

// Removes the certificate pinned under the key; nothing pinned counts as success. Fails only with Io.
IdentityResult<void> forget_host_certificate(const std::filesystem::path& store, std::string_view key);

}  // namespace orvane::stream
