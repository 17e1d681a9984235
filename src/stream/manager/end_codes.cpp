/*
 * Puts the code that ended a stream into words: a table gives the reason, and the log line is
 * built around it with the number kept for unknown codes.
 */
#include "stream/manager/end_codes.h"

#include <core.h>

namespace orvane::stream {

std::optional<std::string> end_code_reason(std::int32_t code) {
  switch (code) {
    case CORE_TERM_NO_VIDEO_TRAFFIC: return "makineden hiç görüntü paketi gelmedi";
    case CORE_TERM_NO_FRAME: return "makineden tam bir kare gelmedi, hat bu bit hızını taşımıyor";
    case CORE_TERM_ENDED_EARLY: return "yayıncı açılır açılmaz kapattı";
    case CORE_TERM_PROTECTED_CONTENT: return "ekranda korumalı içerik var";
    case CORE_TERM_FRAME_CONVERSION: return "kare dönüştürülemedi";
    case kEndStalled: return "yayın dondu: kareler yarım geliyor, hat bu bit hızını artık taşımıyor";
    default: return std::nullopt;
  }
}

std::string termination_log_line(std::int32_t code) {
  const std::string number = std::to_string(code);
  // Handled first, as the table has no reason for a normal end and it would read as a lost
  // connection.
  if (code == kEndNormal) return "makine bağlantıyı kapattı; yayın kapatılıyor";
  // The table has an entry for this code, so the optional is never empty here.
  if (code == kEndStalled) return *end_code_reason(code) + " (kod " + number + "); yayın kapatılıyor";
  if (auto reason = end_code_reason(code))
    return "bağlantı koptu (kod " + number + ": " + *reason + "); yayın kapatılıyor";
  return "bağlantı koptu (kod " + number + "); yayın kapatılıyor";
}

}  // namespace orvane::stream
