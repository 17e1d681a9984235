#pragma once
// The identity store's error: what went wrong and the cause's text. Callers put the whole text into
// their own messages unchanged.

#include <string>

#include "base/error_list.h"

namespace orvane::stream {

#define ORVANE_IDENTITY_ERROR_LIST(X)            \
  X(Io, "kimlik dosyası okunamadı/yazılamadı: ") \
  X(Corrupt, "kimlik dosyası bozuk: ")           \
  X(Generate, "kimlik üretilemedi: ")
BASE_DEFINE_ERROR_LIST(IdentityErrorKind, ORVANE_IDENTITY_ERROR_LIST)

struct IdentityError {
  IdentityErrorKind kind = IdentityErrorKind::Io;
  // Io: the operating system's error text; Corrupt: the file's full path, ": " and the PEM reader's
  // reason; Generate: the cryptography library's text.
  std::string detail;
  bool operator==(const IdentityError&) const = default;
};

// The kind's fixed text followed by the detail, e.g. "kimlik dosyası bozuk: /d/client.key: ...".
std::string to_string(const IdentityError& error);

}  // namespace orvane::stream
