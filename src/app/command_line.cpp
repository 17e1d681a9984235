/*
 * Decides from the first argument whether the program answers at once and ends, or goes on
 * starting. An answer is built as data, an exit code and two texts, and returned; printing and
 * exiting are left to the caller.
 */
#include "app/command_line.h"

namespace orvane::app {
namespace {

// Adjacent literals join with nothing between them, so every piece has to end with its own line
// break.
constexpr std::string_view kHelp =
    "Kullanım: orvane-desktop [SEÇENEK]\n"
    "Orvane masaüstü istemcisi: giriş, makine kiralama ve kiralanan makinenin oyun yayını.\n"
    "\n"
    "Seçenekler:\n"
    "  --help             bu yardımı gösterir\n"
    "  --version          sürümü gösterir\n"
    "  --report [İLETİ]   kurulum hatası raporunu kuyruğa ekler ve uygulamayı açmadan çıkar\n"
    "\n"
    "Ortam değişkenleri:\n"
    "  ORVANE_API_BASE        hizmetin adresi (yalnız geliştirme sürümlerinde; yoksa gömülü adres)\n"
    "  ORVANE_UPDATER_PUBKEY  güncellemelerin doğrulandığı açık anahtar, minisign dosyasının base64'ü\n"
    "                         (yalnız geliştirme sürümlerinde; yoksa gömülü anahtar)\n"
    "  ORVANE_DECORATIONS     \"0\": pencere çerçevesiz açılır\n"
    "  ORVANE_VIDEO_BACKEND   \"ffmpeg-sw\": görüntü yazılımla, \"ffmpeg-hw\": donanımla (VAAPI) çözülür\n"
    "  ORVANE_UPDATE_CHECK    \"0\": güncelleme denetimi yapılmaz\n"
    "  ORVANE_REPORTS         \"0\": hata raporları kuyruğa alınmaz\n"
    "  ORVANE_MOUSE_RAW       ayarlıysa fare hareketi hızlandırmasız gönderilir\n"
    "  ORVANE_LOG             günlük süzgeci, ör. \"debug\" ya da \"info,stream=debug\" (varsayılan \"info\")\n"
    "  ORVANE_TEST_CRASH      \"panic\": açılışta deneme paniği (yalnız geliştirme sürümlerinde)\n"
    "  XDG_DATA_HOME          günlüğün (Orvane/orvane-desktop.log) ve verilerin klasörü\n"
    "                         (varsayılan ~/.local/share)\n"
    "  XDG_RUNTIME_DIR        tek örnek kilidinin klasörü (yoksa /tmp altında kullanıcıya özel bir klasör)\n"
    "  GDK_BACKEND            Wayland oturumunda \"x11\" (XWayland üzerinden)\n"
    "  SDL_AUDIODRIVER        ses sürücüsü; \"disk\" sesi SDL_DISKAUDIOFILE dosyasına yazar\n";

}  // namespace

// The order of the tests matters: exact options first, then what must pass through, and whatever
// is left is refused.
std::optional<EarlyAnswer> early_answer(const std::vector<std::string_view>& args, std::string_view version) {
  if (args.empty()) return std::nullopt;
  const std::string_view first = args[0];
  if (first == "--version") return EarlyAnswer{0, "orvane-desktop " + std::string(version) + "\n", ""};
  if (first == "--help") return EarlyAnswer{0, std::string(kHelp), ""};
  // "--report" also begins with a dash, so without its own test here it would be refused as
  // unknown.
  if (first == "--report" || !first.starts_with("-")) return std::nullopt;
  // Matching is exact: "--version=1" or a lone "-" ends here with code 2, an empty out and the
  // message in err. An empty first argument does not, as it begins with no dash.
  return EarlyAnswer{kUnknownOptionExitCode, "",
                     "orvane-desktop: bilinmeyen seçenek: " + std::string(first) + " (seçenekler: --help)\n"};
}

}  // namespace orvane::app
