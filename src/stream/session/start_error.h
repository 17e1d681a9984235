#pragma once
// Why a stream start (or the session end that shares its steps) failed: a kind the manager decides
// on, and the detail that follows its fixed text. The text the page sees is made only where the
// failure is published or answered, so rewording a text changes no decision.

#include <string>

#include "base/error_list.h"
#include "base/expected.h"

namespace orvane::stream {

// Host and IdentityStore have no fixed text of their own: their detail is the whole text.
#define ORVANE_START_ERROR_LIST(X)                                      \
  X(NotPaired, "bu makineyle eşleştirme yok")                           \
  X(IdentityRefused, "makinenin kimliği doğrulanamadı")                 \
  X(IdentityChanged, "makinenin kimliği değişti")                       \
  X(Abandoned, "kurulum bırakıldı")                                     \
  X(Busy, "başka bir işlem sürüyor")                                    \
  X(AlreadyLive, "zaten canlı bir stream var")                          \
  X(Unresolvable, "adres çözümlenemedi")                                \
  X(Unreachable, "makineye ulaşılamadı: yayın yazılımı yanıt vermiyor") \
  X(BadHost, "makine adresi geçersiz")                                  \
  X(HostNotAnswering, "makineye ulaşılamadı")                           \
  X(VideoDecoder, "video çözücüsü kurulamadı")                          \
  X(AudioDecoder, "ses çözücüsü kurulamadı")                            \
  X(AppList, "uygulama listesi alınamadı")                              \
  X(NoApp, "makinede stream edilecek uygulama yok")                     \
  X(SettingsMismatch, "stream ayarları makineyle uyuşmuyor")            \
  X(LaunchFailed, "oturum başlatılamadı")                               \
  X(ConnectFailed, "bağlantı kurulamadı")                               \
  X(PairLost, "eşleştirme bağlantısı koptu")                            \
  X(PairFailed, "eşleştirme başarısız")                                 \
  X(PairNoHostCert, "eşleştirme sonrası sunucu kimliği alınamadı")      \
  X(SessionNotEnded, "oturum kapatılamadı")                             \
  X(Host, "")                                                           \
  X(IdentityStore, "")
BASE_DEFINE_ERROR_LIST(StartErrorKind, ORVANE_START_ERROR_LIST)
#undef ORVANE_START_ERROR_LIST

struct StartError {
  StartErrorKind kind;
  std::string detail;

  bool operator==(const StartError&) const = default;
};

inline base::Unexpected<StartError> start_failure(StartErrorKind kind, std::string detail = {}) {
  return base::unexpected(StartError{kind, std::move(detail)});
}

// "<fixed text>: <detail>", or whichever of the two there is.
inline std::string to_string(const StartError& error) {
  const std::string text(error_text(error.kind));
  if (error.detail.empty()) return text;
  if (text.empty()) return error.detail;
  return text + ": " + error.detail;
}

}  // namespace orvane::stream
