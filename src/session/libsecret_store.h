#pragma once
// The session entry in the Secret Service (libsecret): attributes service "com.orvane.desktop" and
// username "renter-session", in the default collection. Every call blocks on D-Bus, so none may run
// on the main thread. A locked keyring asks the user to unlock it, and no one may be there to answer:
// each call gives up after its time limit and fails like any other store error.

#include <chrono>

#include "session/secret_store.h"

namespace orvane::session {

class LibsecretStore final : public SecretStore {
 public:
  // Long enough for someone at the machine to type the keyring's password.
  static constexpr std::chrono::milliseconds kCallLimit{60000};

  explicit LibsecretStore(std::chrono::milliseconds call_limit = kCallLimit) : call_limit_(call_limit) {}

  base::Expected<std::string, SecretError> read() override;
  base::Expected<void, SecretError> write(const std::string& secret) override;
  base::Expected<void, SecretError> remove() override;

 private:
  std::chrono::milliseconds call_limit_;
};

}  // namespace orvane::session
