#pragma once
// The fixed texts of the stream set-up as the page receives them. Four of them are signals the
// stream manager recognises by their exact text.

namespace orvane::stream::texts {

// Signals.
inline constexpr const char* kNotPaired = "bu makineyle eşleştirme yok";
inline constexpr const char* kIdentityRefused = "makinenin kimliği doğrulanamadı";
inline constexpr const char* kIdentityChanged = "makinenin kimliği değişti";
inline constexpr const char* kAbandoned = "kurulum bırakıldı";

// The start's refusals.
inline constexpr const char* kBusy = "başka bir işlem sürüyor";
inline constexpr const char* kAlreadyLive = "zaten canlı bir stream var";

// Reachability.
inline constexpr const char* kUnresolvable = "adres çözümlenemedi";
inline constexpr const char* kUnreachable = "makineye ulaşılamadı: yayın yazılımı yanıt vermiyor";
inline constexpr const char* kBadHost = "makine adresi geçersiz";

// Host client.
inline constexpr const char* kClientNotBuilt = "istemci kurulamadı";
inline constexpr const char* kHostNotAnswering = "makineye ulaşılamadı";

// Connection set-up.
inline constexpr const char* kVideoDecoder = "video çözücüsü kurulamadı";
inline constexpr const char* kAudioDecoder = "ses çözücüsü kurulamadı";
inline constexpr const char* kAppList = "uygulama listesi alınamadı";
inline constexpr const char* kNoApp = "makinede stream edilecek uygulama yok";
inline constexpr const char* kSettingsMismatch = "stream ayarları makineyle uyuşmuyor";
inline constexpr const char* kLaunchFailed = "oturum başlatılamadı";
inline constexpr const char* kConnectFailed = "bağlantı kurulamadı";
inline constexpr const char* kLiveLockBroken = "stream kilidi bozuldu";

// Pairing.
inline constexpr const char* kPairLost = "eşleştirme bağlantısı koptu";
inline constexpr const char* kPairFailed = "eşleştirme başarısız";
inline constexpr const char* kPairNoHostCert = "eşleştirme sonrası sunucu kimliği alınamadı";

// Session end.
inline constexpr const char* kSessionNotEnded = "oturum kapatılamadı";

// Details of the "connecting" phase before the engine's own stages.
inline constexpr const char* kDetailHostInfo = "makine bilgisi";
inline constexpr const char* kDetailOpening = "oturum açılıyor";

}  // namespace orvane::stream::texts
