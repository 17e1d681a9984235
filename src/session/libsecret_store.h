#pragma once
// The session entry in the Secret Service (libsecret): attributes service "com.orvane.desktop" and
// username "renter-session", in the default collection. Every call blocks on D-Bus, so none may run
// on the main thread.

#include "session/secret_store.h"

namespace orvane::session {

class LibsecretStore final : public SecretStore {
 public:
  base::Expected<std::string, SecretError> read() override;
  base::Expected<void, SecretError> write(const std::string& secret) override;
  base::Expected<void, SecretError> remove() override;
};

}  // namespace orvane::session
