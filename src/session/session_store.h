#pragma once
// The page's session value (opaque text), kept across starts: in the credential store, or, when that
// cannot be written, in the file session.json (0600 inside a 0700 folder) in the application-data
// folder. A successful store write removes the file, so the file never outlives it; a clear removes
// both. Blocking; never on the main thread.

#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "session/secret_store.h"

namespace orvane::session {

inline constexpr std::string_view kSessionFileName = "session.json";

class SessionStore {
 public:
  // `file`: the fallback file, none when there is no application-data folder.
  SessionStore(SecretStore& secrets, std::optional<std::filesystem::path> file);

  // The store's secret when it is not blank, else the file's text when it is UTF-8 and not blank; none
  // otherwise. Blank is empty or only Unicode white space.
  std::optional<std::string> read();
  // Into the store; into the file when the store fails (with a warning). Errors are the page's texts.
  base::Expected<void, std::string> store(const std::string& value);
  // Removes the entry and the file; failures are only logged.
  void clear();

 private:
  base::Expected<void, std::string> write_file(const std::string& value);

  SecretStore& secrets_;
  std::optional<std::filesystem::path> file_;
};

// <application-data folder>/session.json, none without the folder.
std::optional<std::filesystem::path> session_file_path();

}  // namespace orvane::session
