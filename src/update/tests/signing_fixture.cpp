/*
 * Makes key pairs and signatures by running the minisign program, with small file and process
 * helpers around it. A SigningKey creates its pair in a temporary folder of its own; each signing
 * writes the data there, runs minisign and reads the signature file back. A failed run throws, so
 * no test goes on with a missing key or signature.
 */
#include "signing_fixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::update::testing {

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Three bytes become four characters: "Man" is 0x4D616E, in groups of six bits 19, 22, 5 and 46,
  // which gives "TWFu". The casts keep bytes from 0x80 up from turning negative and spoiling the
  // other bits.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left over gives two characters and "==", so "M" becomes "TQ=="; two give three and
  // "=", so "Ma" becomes "TWE=". With none left, neither branch runs.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be examined answers 0, which no test takes for the mode it wants.
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string await_line_file(const std::filesystem::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(path)) {
      const std::string text = read_text(path);
      // Without the final line break the writer may be halfway through, so the file is read again
      // after the pause.
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawn takes changeable char pointers, ended by a null. The copy owns the texts they
  // point to and must live until the call returns. argv needs at least the program's path, as
  // args[0] is what gets started.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and answers -1, like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// dir_ is declared before the two paths in the class, so the folder exists when they are built
// from it.
SigningKey::SigningKey(const std::string& name)
    : dir_("orvane-minisign"), public_key_(dir_ / (name + ".pub")), secret_key_(dir_ / (name + ".key")) {
  // -W: a secret key without a password, so signing needs no terminal.
  if (run_program({MINISIGN_PATH, "-G", "-W", "-p", public_key_.string(), "-s", secret_key_.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string SigningKey::public_key_base64() const {
  return base64(read_text(public_key_));
}

std::string SigningKey::sign_text(const std::vector<std::uint8_t>& data, bool legacy,
                                  const std::string& trusted_comment) const {
  // Both names are the same for every call, so a later signing replaces the earlier files and one
  // key must not sign from two threads at once.
  const auto file = dir_ / "signed.bin";
  const auto signature = dir_ / "signed.bin.minisig";
  write_bytes(file, data);
  std::vector<std::string> argv = {MINISIGN_PATH, "-S",           "-s", secret_key_.string(),
                                   "-m",          file.string(),  "-x", signature.string(),
                                   "-t",          trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return read_text(signature);
}

std::string SigningKey::sign(const std::vector<std::uint8_t>& data, bool legacy,
                             const std::string& trusted_comment) const {
  return base64(sign_text(data, legacy, trusted_comment));
}

}  // namespace orvane::update::testing
