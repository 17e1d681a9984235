// Turkish texts of the page. The English table has exactly the same keys.
export const tr = {
  balance: "Bakiye",
  loginTitle: "Orvane'a hoş geldin",
  loginSub: "Bulutta Counter-Strike 2 oyna: kurulum yok, bekleme yok.",
  google: "Google ile devam et",
  loginPending: "Giriş penceresi bekleniyor…",
  loginCancel: "Vazgeç",
  networkError: "Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene.",
  loginCopyUrl: "Tarayıcı açılmadı mı? Adresi kopyala",
  loginUrlCopied: "Adres kopyalandı — tarayıcına yapıştır",
  termsBefore: "Giriş yaptıktan sonra ",
  termsTermsLink: "kullanıcı sözleşmesini",
  termsBetween: " ve ",
  termsPrivacyLink: "gizlilik politikasını",
  termsAfter: " onaylaman istenecek.",
  trayEmpty: "Süren kiralaman yok",
  trayOpen: "Uygulamayı aç",
  trayQuit: "Çıkış",
  traySendLogs: "Günlüğü sunucuya gönder",
  trayTooltip: "Orvane",
  trayTooltipActive: (count: number): string => `Orvane — ${count} kiralama sürüyor`,
  quitTitle: "Uygulamadan çıkılsın mı?",
  quitBody: (count: number, renewal: "on" | "off" | "mixed"): string =>
    count <= 1
      ? "Kiralaman sürüyor. Çıkarsan kiralama kapanmaz." +
        (renewal === "off" ? " Yenileme kapalı olduğu için dönem sonunda biter." : " Dönem dolunca kendiliğinden yenilenir.")
      : `${count} kiralaman sürüyor. Çıkarsan kiralamalar kapanmaz.` +
        (renewal === "on"
          ? " Her biri dönemi dolunca kendiliğinden yenilenir."
          : renewal === "off"
            ? " Yenilemeleri kapalı olduğu için dönem sonunda biter."
            : " Yenilemesi açık olanlar dönem dolunca yenilenir, kapalı olanlar dönem sonunda biter."),
  quitForfeitNote: (count: number): string =>
    count <= 1
      ? " Kiralamayı bitirirsen ödenmiş sürenin kalanı geri verilmez."
      : " Kiralamaları bitirirsen ödenmiş sürelerin kalanı geri verilmez.",
  quitEndAndExit: (count: number): string => (count <= 1 ? "Kiralamayı bitir ve çık" : "Hepsini bitir ve çık"),
  quitAnyway: "Yine de çık",
  quitCancel: "Vazgeç",
  quitProgressTitle: "Kapatılıyor",
  quitProgressClosing: "Uygulama kapanıyor…",
  back: "Geri",
  pageFailed: "Bu sayfa açılamadı",
  loadFailedSub: "Bağlantı kurulamadı. Birazdan tekrar dene.",
  retryConnect: "Yeniden dene",
  realtimeConnectingHint: "Bağlantı kuruluyor. Ekran bayat olabilir.",
  updateAvailable: "Güncelleme var",
  updateAvailableHint: (version: string): string => `Sürüm ${version} hazır. Kurmak için tıkla.`,
  updateChecking: "Güncellemeler denetleniyor…",
  updateReady: (version: string): string => `Sürüm ${version} hazır`,
  updateFound: (version: string): string => `Sürüm ${version} indiriliyor`,
  updateConnecting: "Bağlanıyor…",
  updateInstalling: "Kuruluyor…",
  updateInstallingHint: "Uygulama kapanacak ve kendiliğinden geri açılacak.",
  updateFailed: "Güncelleme yapılamadı",
  updateRetry: "Tekrar dene",
  updateSkip: "Şimdilik geç",
  updateRequired: "Bu güncelleme zorunlu. Devam etmek için kurulmalı.",
  updateWhileLive: "Kiralaman sürüyor. Güncelleme yayını kapatır ve uygulamayı yeniden başlatır.",
  updateNow: "Güncelle",
  updateCancel: "Vazgeç",
  signedOutRevoked: "Hesabına başka bir cihazdan giriş yapıldı. Buradaki oturum kapatıldı.",
  signedOutBlocked: "Hesabın kullanıma kapatıldı.",
  signedOutExpired: "Oturumun sona erdi. Yeniden giriş yap.",
};
