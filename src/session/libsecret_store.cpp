#include "session/libsecret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// Runs one call to the store on a thread of its own and waits for it up to the limit. Past the limit
// the call is cancelled and left to end by itself: libsecret does not always return from a cancelled
// unlock prompt (it waits for the service to report the dismissal), so the caller cannot wait for it.
// The call owns everything it touches.
template <typename T>
base::Expected<T, SecretError> within(std::chrono::milliseconds limit,
                                      std::function<base::Expected<T, SecretError>(GCancellable*)> call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<base::Expected<T, SecretError>> outcome;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    auto outcome = call(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->outcome = std::move(outcome);
    shared->ended.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->ended.wait_for(lock, limit, [&] { return shared->outcome.has_value(); })) {
    g_cancellable_cancel(shared->cancellable);
    return base::unexpected(SecretError{false, "Secret Service did not answer in time"});
  }
  return std::move(*shared->outcome);
}

}  // namespace

// The secret travels as bytes with its length, never as a C string, so a value holding a NUL
// character is kept whole.
base::Expected<std::string, SecretError> LibsecretStore::read() {
  return within<std::string>(call_limit_, [](GCancellable* cancellable) -> base::Expected<std::string, SecretError> {
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(schema(), cancellable, &error, "service", kService,
                                                             "username", kUser, nullptr);
    if (error) return base::unexpected(taken(error));
    if (!secret) return base::unexpected(SecretError{true, "no entry"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string value(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(secret);
    return value;
  });
}

base::Expected<void, SecretError> LibsecretStore::write(const std::string& secret) {
  return within<void>(call_limit_, [secret](GCancellable* cancellable) -> base::Expected<void, SecretError> {
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, cancellable, &error,
                                          "service", kService, "username", kUser, nullptr);
    secret_value_unref(value);
    if (error || !stored) return base::unexpected(taken(error));
    return {};
  });
}

base::Expected<void, SecretError> LibsecretStore::remove() {
  return within<void>(call_limit_, [](GCancellable* cancellable) -> base::Expected<void, SecretError> {
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), cancellable, &error, "service", kService, "username", kUser, nullptr);
    if (error) return base::unexpected(taken(error));
    if (!removed) return base::unexpected(SecretError{true, "no entry"});
    return {};
  });
}

}  // namespace orvane::session
