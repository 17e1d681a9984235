/*
 * Looks up, unpacks and routes the page's embedded files. A request path is first resolved to a
 * key, the key finds its table entry, and the entry is unpacked into a fresh buffer.
 */
#include "shell/page_assets/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace orvane::page {

namespace {
constexpr std::string_view kStartPage = "/index.html";
}

const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view key) {
  // A binary search, so the table must stay sorted by key in byte order. It yields the first key
  // not less than the wanted one, hence the equality check afterwards.
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == assets.files.end() || it->key != key) return nullptr;
  return &*it;
}

Unpacked unpack(const EmbeddedFile& file) {
  Unpacked out;
  out.bytes.resize(file.unpacked_size);
  std::size_t size = file.unpacked_size;
  auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &size, out.bytes.data());
  // A shorter result also counts as failure, and the bytes are cleared so that no partial file
  // remains.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.unpacked_size) {
    out.bytes.clear();
    out.error = "gömülü dosya açılamadı: " + std::string(file.key);
  }
  return out;
}

std::vector<std::string_view> hashes_for_page(const EmbeddedAssets& assets, std::string_view key) {
  std::vector<std::string_view> out(assets.script_hashes.begin(), assets.script_hashes.end());
  for (const auto& page : assets.page_hashes) {
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::optional<std::string_view> resolve_request_path(const EmbeddedAssets& assets, std::string_view path) {
  if (const auto* file = find_file(assets, path)) return file->key;
  if (path == "/" || path == "/login") return kStartPage;
  constexpr std::string_view leases = "/leases/";
  if (path.starts_with(leases)) {
    auto id = path.substr(leases.size());
    // "/leases/42" gets the start page; "/leases/" and "/leases/42/x" get nothing.
    if (!id.empty() && id.find('/') == std::string_view::npos) return kStartPage;
  }
  return std::nullopt;
}

}  // namespace orvane::page
