/*
 * Maps the client identity and the pinned host certificates to files and back. Reads go through
 * read_pem_file and writes through write_files, while the store_files calls below them do the disk
 * work and report plain strings that become Io errors here. Loading, pinning and forgetting a host
 * certificate all derive the path with host_cert_path, so a key finds the file it was pinned to.
 */
#include "stream/identity/identity_store.h"

#include <utility>
#include <vector>

#include "logging/utf8.h"
#include "platform/data_dirs.h"
#include "stream/identity/store_entries.h"
#include "stream/identity/store_files.h"

namespace orvane::stream {
namespace {

constexpr const char* kCertificateFile = "client.crt";
constexpr const char* kKeyFile = "client.key";
constexpr const char* kHostsFolder = "hosts";
constexpr const char* kHostFileSuffix = ".crt";
constexpr std::string_view kNotUtf8 = "dosya geçerli UTF-8 metni değil";

base::Unexpected<IdentityError> io_error(std::string text) {
  return base::unexpected(IdentityError{IdentityErrorKind::Io, std::move(text)});
}

// Continuation bytes have the form 10xxxxxx, so only the top two bits are compared.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The number of bytes of the character that starts at `i`; a byte that does not start a well-formed
// sequence counts as one character of its own.
size_t character_length(std::string_view text, size_t i) {
  // The lead byte's high bits give the length: 0xC3 masked with 0xE0 is 0xC0, so "é" (C3 A9) takes
  // two bytes.
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2;
  else if ((lead & 0xF0) == 0xE0)
    length = 3;
  else if ((lead & 0xF8) == 0xF0)
    length = 4;
  // A sequence cut off by the end of the text counts as one byte, which also keeps the loop below
  // within the text.
  if (i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 1;
  }
  return length;
}

// Spelled-out ASCII ranges do not depend on the locale. A path separator is not among them, so it
// cannot survive into a file name.
bool kept_in_file_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Stages every file first, then renames them in order, so that whatever a crash interrupts, each
// file is either its old or its new self.
IdentityResult<void> write_files(const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  std::vector<std::filesystem::path> staged;
  for (const auto& [target, content] : files) {
    // Must come before staging: the new staged file has the same name pattern and would be removed
    // as well.
    store_files::remove_stale_staged(target);
    auto file = store_files::stage_file(target, content);
    if (!file.has_value()) {
      // Nothing has been renamed yet, so dropping the staged files leaves every target as it was.
      for (const auto& done : staged) store_files::discard_staged(done);
      return io_error(std::move(file).error());
    }
    staged.push_back(std::move(file).value());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto committed = store_files::commit_file(staged[i], files[i].first);
    if (!committed.has_value()) {
      // Starts at i + 1 because commit_file has already discarded the staged file it failed on.
      // Files renamed earlier in the loop stay in place.
      for (size_t k = i + 1; k < staged.size(); ++k) store_files::discard_staged(staged[k]);
      return io_error(std::move(committed).error());
    }
  }
  return {};
}

}  // namespace

IdentityGenerator default_identity_generator() {
  return []() -> base::Expected<ClientIdentity, std::string> {
    auto made = halvex::OpenSslCrypto{}.generate_client_identity();
    // The library's error becomes plain text here, so callers of a generator need not know its
    // error type.
    if (!made.has_value()) return base::unexpected(made.error().text());
    return std::move(made).value();
  };
}

std::optional<std::filesystem::path> identity_store_dir() {
  auto data = platform::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "stream";
}

std::string sanitize_file_name(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    const size_t length = character_length(key, i);
    // A multi-byte character becomes a single "_", and so does a stray byte: "pc-1:é" gives
    // "pc-1__", one for the colon and one for the letter.
    out += length == 1 && kept_in_file_name(key[i]) ? key[i] : '_';
    i += length;
  }
  return out;
}

std::filesystem::path host_cert_path(const std::filesystem::path& store, std::string_view key) {
  return store / kHostsFolder / (sanitize_file_name(key) + kHostFileSuffix);
}

IdentityResult<PemBlock> read_pem_file(const std::filesystem::path& path) {
  auto text = store_files::read_whole_file(path);
  if (!text.has_value()) return io_error(std::move(text).error());
  // Checked before parsing, so the PEM reader gets only valid UTF-8.
  if (!logging::is_valid_utf8(*text)) return io_error(std::string(kNotUtf8));
  auto block = halvex::parse_pem(*text);
  if (!block.has_value()) {
    // The path goes into the detail so that the message tells which of the store's files is
    // damaged.
    return base::unexpected(IdentityError{IdentityErrorKind::Corrupt, path.string() + ": " + block.error()});
  }
  return std::move(block).value();
}

IdentityResult<ClientIdentity> load_or_create_identity(const std::filesystem::path& store,
                                                       const IdentityGenerator& generate) {
  const auto certificate_path = store / kCertificateFile;
  const auto key_path = store / kKeyFile;
  // Both files are needed. If one is missing, a new pair replaces the other too, since a key and a
  // certificate from different pairs do not belong together.
  if (store_files::is_file(certificate_path) && store_files::is_file(key_path)) {
    // A damaged identity is reported, never replaced: the hosts paired with it would all be lost.
    auto certificate = ORVANE_TRY(read_pem_file(certificate_path));
    auto key = ORVANE_TRY(read_pem_file(key_path));
    return ClientIdentity{std::move(certificate), std::move(key)};
  }
  // Generated before the disk is touched, so a failure here leaves no folder or file behind.
  auto made = generate();
  if (!made.has_value()) return base::unexpected(IdentityError{IdentityErrorKind::Generate, made.error()});
  if (auto folder = store_files::ensure_private_folder(store); !folder.has_value()) {
    return io_error(std::move(folder).error());
  }
  // The key goes into place before the certificate: a pair is only taken as stored when the
  // certificate is there too.
  ORVANE_TRY(write_files({{key_path, made->private_key.to_pem()}, {certificate_path, made->certificate.to_pem()}}));
  return std::move(made).value();
}

IdentityResult<std::optional<PemBlock>> load_host_certificate(const std::filesystem::path& store,
                                                              std::string_view key) {
  const auto path = host_cert_path(store, key);
  // A missing file is a successful empty answer; a file that is there but unreadable or damaged is
  // an error, so callers can tell "not pinned" from "cannot tell".
  if (!store_files::is_file(path)) return std::optional<PemBlock>();
  return std::optional<PemBlock>(ORVANE_TRY(read_pem_file(path)));
}

IdentityResult<void> remember_host_certificate(const std::filesystem::path& store, std::string_view key,
                                               const PemBlock& certificate) {
  const auto path = host_cert_path(store, key);
  // The store needs its own call: the one for `hosts` would create a missing parent but would not
  // correct the mode of an existing one.
  if (auto folder = store_files::ensure_private_folder(store); !folder.has_value()) {
    return io_error(std::move(folder).error());
  }
  if (auto folder = store_files::ensure_private_folder(path.parent_path()); !folder.has_value()) {
    return io_error(std::move(folder).error());
  }
  return write_files({{path, certificate.to_pem()}});
}

IdentityResult<void> forget_host_certificate(const std::filesystem::path& store, std::string_view key) {
  // Only the file goes; the `hosts` folder stays even when it becomes empty.
  if (auto removed = store_files::remove_if_present(host_cert_path(store, key)); !removed.has_value()) {
    return io_error(std::move(removed).error());
  }
  return {};
}

}  // namespace orvane::stream
