#pragma once
// The installer file read back, digested and removed, as the download and the installer step
// check it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace orvane::update {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string installer_digest(std::span<const std::uint8_t> data);

// The whole file, never through a link; the system's error text otherwise.
base::Expected<std::vector<std::uint8_t>, std::string> read_installer(const std::filesystem::path& path);

// Deletes the file, ignoring every error.
void remove_installer(const std::filesystem::path& path);

}  // namespace orvane::update
