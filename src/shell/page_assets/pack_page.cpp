// Build-time tool: packs the page's built files into a C++ source file, Brotli-compressed, with the
// exact-key table, the content types and the SHA-256 hash of the page's one script.
//
//   pack-page <dist folder> <output .cpp> <function name>
//
// The output defines `const orvane::page::EmbeddedAssets& <function name>()`.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPageFileCount = 6;

struct Packed {
  std::string key;
  std::string content_type;
  std::vector<std::uint8_t> compressed;
  std::size_t unpacked_size = 0;
};

std::optional<std::string> content_type_for(const std::string& extension) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  auto it = types.find(extension);
  if (it == types.end()) return std::nullopt;
  return it->second;
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  // The program trusts its stored data to unpack; prove it here rather than at run time.
  std::vector<std::uint8_t> back(data.size());
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &back_size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != data.size() || back != data) {
    return std::nullopt;
  }
  return out;
}

std::string sha256_source(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::cerr << "pack-page: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: pack-page <dist folder> <output .cpp> <function name>");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];

  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return fail(dist.string() + " is not a folder; run tools/build-page");

  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dist, ec)) {
    if (!entry.is_regular_file()) return fail("unexpected entry in the page build: " + entry.path().string());
    paths.push_back(entry.path());
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  if (paths.size() != kPageFileCount) {
    return fail("the page build must hold exactly " + std::to_string(kPageFileCount) + " files, " + dist.string() +
                " holds " + std::to_string(paths.size()) + "; run tools/build-page");
  }

  std::vector<Packed> files;
  std::vector<std::string> script_hashes;
  bool has_start_page = false;
  for (const auto& path : paths) {
    Packed packed;
    packed.key = "/" + path.filename().string();
    auto type = content_type_for(path.extension().string());
    if (!type) return fail("no content type for " + path.string());
    packed.content_type = *type;
    std::vector<std::uint8_t> data;
    if (!read_file(path, data)) return fail("cannot read " + path.string());
    packed.unpacked_size = data.size();
    auto compressed = compress(data);
    if (!compressed) return fail("cannot compress " + path.string());
    packed.compressed = std::move(*compressed);
    if (path.extension() == ".js") script_hashes.push_back(sha256_source(data));
    if (packed.key == "/index.html") has_start_page = true;
    files.push_back(std::move(packed));
  }
  if (!has_start_page) return fail("the page build has no index.html");
  if (script_hashes.size() != 1) return fail("the page build must hold exactly one script");
  std::sort(files.begin(), files.end(), [](const Packed& a, const Packed& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated by pack-page from the page build; do not edit.\n"
      << "#include \"shell/page_assets/embedded_assets.h\"\n\n"
      << "namespace orvane::page {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const std::uint8_t kFile" << i << "[] = {";
    for (std::size_t j = 0; j < files[i].compressed.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(files[i].compressed[j]) << ',';
    }
    out << "\n};\n";
  }
  out << "const EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << quoted(files[i].key) << ", " << quoted(files[i].content_type) << ", kFile" << i << ", sizeof kFile"
        << i << ", " << files[i].unpacked_size << "},\n";
  }
  out << "};\nconst std::string_view kScriptHashes[] = {";
  for (const auto& h : script_hashes) out << quoted(h) << ", ";
  out << "};\nconst PageHashes kPageHashes[] = {{\"/index.html\", {}}};\n}  // namespace\n\n"
      << "const EmbeddedAssets& " << function << "() {\n"
      << "  static const EmbeddedAssets assets{kFiles, kScriptHashes, kPageHashes};\n"
      << "  return assets;\n}\n\n}  // namespace orvane::page\n";

  // Write only on change so that an unchanged page does not rebuild its dependants.
  const std::string text = out.str();
  std::vector<std::uint8_t> old;
  if (read_file(output, old) && std::string(old.begin(), old.end()) == text) return 0;
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) return fail("cannot write " + output.string());
  return 0;
}
