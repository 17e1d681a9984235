#include "stream/manager/end_codes.h"

namespace orvane::stream {

std::optional<std::string> end_code_reason(std::int32_t code) {
  switch (code) {
    case -100: return "makineden hiç görüntü paketi gelmedi";
    case -101: return "makineden tam bir kare gelmedi, hat bu bit hızını taşımıyor";
    case -102: return "yayıncı açılır açılmaz kapattı";
    case -103: return "ekranda korumalı içerik var";
    case -104: return "kare dönüştürülemedi";
    case kEndStalled: return "yayın dondu: kareler yarım geliyor, hat bu bit hızını artık taşımıyor";
    default: return std::nullopt;
  }
}

std::string termination_log_line(std::int32_t code) {
  const std::string number = std::to_string(code);
  if (code == kEndNormal) return "makine bağlantıyı kapattı; yayın kapatılıyor";
  if (code == kEndStalled) return *end_code_reason(code) + " (kod " + number + "); yayın kapatılıyor";
  if (auto reason = end_code_reason(code))
    return "bağlantı koptu (kod " + number + ": " + *reason + "); yayın kapatılıyor";
  return "bağlantı koptu (kod " + number + "); yayın kapatılıyor";
}

}  // namespace orvane::stream
