#pragma once
// Why a confirmation listener could not be opened; each text is followed by the system's own.

#include <string>

#include "base/error_list.h"

namespace orvane::oauth_confirm {

#define OAUTH_CONFIRM_ERROR_LIST(X)         \
  X(Bind, "onay portu açılamadı")           \
  X(LocalAddress, "onay portu okunamadı")   \
  X(NonBlocking, "onay portu ayarlanamadı") \
  X(Thread, "onay dinleyicisi başlatılamadı")
BASE_DEFINE_ERROR_LIST(ConfirmErrorKind, OAUTH_CONFIRM_ERROR_LIST)
#undef OAUTH_CONFIRM_ERROR_LIST

struct ConfirmError {
  ConfirmErrorKind kind;
  std::string system_text;
};

// "<fixed text>: <system text>", as the page receives it.
inline std::string to_string(const ConfirmError& error) {
  return std::string(error_text(error.kind)) + ": " + error.system_text;
}

}  // namespace orvane::oauth_confirm
