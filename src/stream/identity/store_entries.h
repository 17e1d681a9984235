#pragma once
// Where the identity store keeps a host's certificate, and how it reads one PEM file back.

#include <filesystem>
#include <string>
#include <string_view>

#include "stream/identity/identity_store.h"

namespace orvane::stream {

// Every character that is not an ASCII letter, digit, "-" or "." becomes one "_" (one per Unicode
// character, not per byte), so a key never names a path outside `hosts`.
std::string sanitize_file_name(std::string_view key);

// <store>/hosts/<sanitized key>.crt
std::filesystem::path host_cert_path(const std::filesystem::path& store, std::string_view key);

// One file of the store as a PEM block: Io when it cannot be read (or is not UTF-8), Corrupt when
// it is not a PEM block.
IdentityResult<PemBlock> read_pem_file(const std::filesystem::path& path);

}  // namespace orvane::stream
