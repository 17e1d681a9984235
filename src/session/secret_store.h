#pragma once
// The system's credential store as the session needs it: one entry, read, written and deleted whole.
// Kept behind this interface so the session's rules can be checked without a keyring.

#include <string>

#include "base/expected.h"

namespace orvane::session {

struct SecretError {
  bool no_entry = false;  // the entry does not exist (reading or deleting)
  std::string text;       // what went wrong otherwise
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual base::Expected<std::string, SecretError> read() = 0;
  virtual base::Expected<void, SecretError> write(const std::string& secret) = 0;
  virtual base::Expected<void, SecretError> remove() = 0;
};

}  // namespace orvane::session
