#pragma once
// The page's files as the program carries them: Brotli-compressed constants generated at build time
// from dist/, with the script hashes that go into the page's content-security policy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::page {

struct EmbeddedFile {
  std::string_view key;           // the file's path, beginning with "/"
  std::string_view content_type;  // the value of the Content-Type header
  const std::uint8_t* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::size_t unpacked_size = 0;
};

struct PageHashes {
  std::string_view key;  // an HTML file's key
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;              // ordered by key
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", added to every HTML page
  std::span<const PageHashes> page_hashes;          // extra hashes of one HTML page
};

// The page built from dist/ (see orvane_page_assets in CMake).
const EmbeddedAssets& embedded_assets();

// The entry whose key equals `key` exactly (case and all), or null.
const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view key);

// The file's bytes as built. Empty with an error text when the stored data does not unpack.
struct Unpacked {
  std::vector<std::uint8_t> bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};
Unpacked unpack(const EmbeddedFile& file);

// The global hashes followed by the page's own ones.
std::vector<std::string_view> hashes_for_page(const EmbeddedAssets& assets, std::string_view key);

// The key that answers a request path: the path itself when it is a key; the start page for the
// page's client-side routes ("/", "/login", "/leases/<id>"); none otherwise.
std::optional<std::string_view> resolve_request_path(const EmbeddedAssets& assets, std::string_view path);

}  // namespace orvane::page
