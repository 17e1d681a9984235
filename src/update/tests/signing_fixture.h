#pragma once
// Minisign key pairs and signatures made with Debian's minisign program, as base64 texts the way the
// configuration and the release document carry them; and the files an install leaves behind.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace orvane::update::testing {

std::string base64(const std::string& bytes);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The permission bits of the path itself (a link is not followed).
unsigned mode_of(const std::filesystem::path& path);
// The text of a file another process writes, once it ends with a line break; "" when that does not
// happen within ten seconds. The fake installer runs detached: only its file tells when it has run.
std::string await_line_file(const std::filesystem::path& path);
// Runs the program with these arguments (no shell); its exit code.
int run_program(const std::vector<std::string>& argv);

class SigningKey {
 public:
  explicit SigningKey(const std::string& name = "key");
  // Base64 of the public-key file.
  std::string public_key_base64() const;
  // Base64 of the signature file of these bytes. Legacy signs the bytes themselves, otherwise their
  // BLAKE2b-512 digest is signed.
  std::string sign(const std::vector<std::uint8_t>& data, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1\tfile:installer") const;
  // The signature file's text (not encoded), for tampering.
  std::string sign_text(const std::vector<std::uint8_t>& data, bool legacy = false,
                        const std::string& trusted_comment = "timestamp:1\tfile:installer") const;

 private:
  test_support::TempDir dir_;
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

}  // namespace orvane::update::testing
