/*
 * Keeps the updater's error kinds and their texts in one list and pairs a kind with an optional
 * cause. The list is expanded into UpdateError, whose fixed texts come from error_text; failure
 * builds the pair and its text method joins both parts. The download passes such joined texts to
 * its caller as plain strings.
 */
#pragma once
// The updater's error kinds and their fixed texts; a failure may add its cause after ": ".

#include <string>

#include "base/error_list.h"

namespace orvane::update {

// Each row but the last needs its closing backslash. A // comment inside the list would swallow
// the rows below it, because lines are joined before comments are removed.
#define ORVANE_UPDATE_ERROR_LIST(X)                                      \
  X(CheckAddressInvalid, "güncelleme adresi geçersiz")                   \
  X(CheckAddressRefused, "güncelleme adresi kabul edilmedi")             \
  X(CheckHeaderRefused, "güncelleme kimlik satırı kabul edilmedi")       \
  X(CheckerNotBuilt, "güncelleme denetleyicisi kurulamadı")              \
  X(CheckFailed, "güncelleme denetlenemedi")                             \
  X(NothingToInstall, "kurulacak güncelleme yok")                        \
  X(DownloadFailed, "güncelleme indirilemedi")                           \
  X(TaskFailed, "kurulum görevi çalıştırılamadı")                        \
  X(InstallFailed, "güncelleme kurulamadı")                              \
  X(NoPublicKey, "güncelleme public key'i yapılandırmada yok")           \
  X(NoDataFolder, "veri klasörü yok (XDG_DATA_HOME ve HOME yok)")        \
  X(FolderNotOpened, "güncelleme dizini açılamadı")                      \
  X(VersionNotPlain, "güncelleme sürümü dosya adında kullanılamaz")      \
  X(InstallerNotWritten, "kurucu yazılamadı")                            \
  X(InstallerNotReadBack, "kurucu yeniden okunamadı")                    \
  X(InstallerChangedOnDisk, "kurucu diskte değişti; kurulum reddedildi") \
  X(InstallerNotStarted, "kurucu başlatılamadı")                         \
  X(Base64Invalid, "base64 çözülemedi")                                  \
  X(SignatureTextNotUtf8, "imza metni utf-8 değil")                      \
  X(PublicKeyUnreadable, "public key okunamadı")                         \
  X(SignatureUnreadable, "imza okunamadı")                               \
  X(SignatureInvalid, "imza doğrulanamadı")
BASE_DEFINE_ERROR_LIST(UpdateError, ORVANE_UPDATE_ERROR_LIST)

// One failure: its kind and, for the kinds whose text names a cause, the cause's own text.
struct UpdateFailure {
  UpdateError kind;
  std::string cause;

  // An empty cause leaves out the colon as well: NoPublicKey without a cause gives its fixed text
  // alone, while InstallerNotWritten with the cause "disk" gives "kurucu yazılamadı: disk".
  std::string text() const {
    std::string out(error_text(kind));
    if (!cause.empty()) out += ": " + cause;
    return out;
  }
};

inline UpdateFailure failure(UpdateError kind, std::string cause = {}) {
  return UpdateFailure{kind, std::move(cause)};
}

}  // namespace orvane::update
