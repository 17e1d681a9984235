#include "session/libsecret_store.h"

#include <libsecret/secret.h>

namespace orvane::session {

namespace {

constexpr const char* kService = "com.orvane.desktop";
constexpr const char* kUser = "renter-session";
constexpr const char* kLabel = "Orvane oturumu";

// Items are found by their two attributes alone, so an entry made by another tool (secret-tool) with
// the same attributes is the same entry.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "com.orvane.desktop.Session";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

SecretError taken(GError* error) {
  SecretError out{false, error && error->message ? error->message : "Secret Service error"};
  if (error) g_error_free(error);
  return out;
}

}  // namespace

// The secret travels as bytes with its length, never as a C string, so a value holding a NUL
// character is kept whole.
base::Expected<std::string, SecretError> LibsecretStore::read() {
  GError* error = nullptr;
  SecretValue* secret =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService, "username", kUser, nullptr);
  if (error) return base::unexpected(taken(error));
  if (!secret) return base::unexpected(SecretError{true, "no entry"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::string value(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(secret);
  return value;
}

base::Expected<void, SecretError> LibsecretStore::write(const std::string& secret) {
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr,
                                                            &error, "service", kService, "username", kUser, nullptr);
  secret_value_unref(value);
  if (error || !stored) return base::unexpected(taken(error));
  return {};
}

base::Expected<void, SecretError> LibsecretStore::remove() {
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "username", kUser, nullptr);
  if (error) return base::unexpected(taken(error));
  if (!removed) return base::unexpected(SecretError{true, "no entry"});
  return {};
}

}  // namespace orvane::session
