// End codes: which have a reason, and the line logged when the engine reports one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stream/manager/end_codes.h"

namespace orvane::stream {
namespace {

// Checks both functions against one table, so a reason and the log line that quotes it cannot
// drift apart.
TEST(EndCodes, ReasonsAndTerminationLines) {
  struct Case {
    std::int32_t code;
    std::optional<std::string> reason;
    std::string line;
  };
  // Three shapes of line are covered. Code 0 gives a line without a number, known codes put the
  // reason after the code, and -1001 puts its reason first and the code behind it. The last three
  // rows lie outside the known codes: -99 and -105 sit just beyond the range -100 to -104, and 110
  // is positive; they show the number alone.
  const std::vector<Case> cases = {
      {0, std::nullopt, "makine bağlantıyı kapattı; yayın kapatılıyor"},
      {-100, "makineden hiç görüntü paketi gelmedi",
       "bağlantı koptu (kod -100: makineden hiç görüntü paketi gelmedi); yayın kapatılıyor"},
      {-101, "makineden tam bir kare gelmedi, hat bu bit hızını taşımıyor",
       "bağlantı koptu (kod -101: makineden tam bir kare gelmedi, hat bu bit hızını taşımıyor); yayın kapatılıyor"},
      {-102, "yayıncı açılır açılmaz kapattı",
       "bağlantı koptu (kod -102: yayıncı açılır açılmaz kapattı); yayın kapatılıyor"},
      {-103, "ekranda korumalı içerik var",
       "bağlantı koptu (kod -103: ekranda korumalı içerik var); yayın kapatılıyor"},
      {-104, "kare dönüştürülemedi", "bağlantı koptu (kod -104: kare dönüştürülemedi); yayın kapatılıyor"},
      {-1001, "yayın dondu: kareler yarım geliyor, hat bu bit hızını artık taşımıyor",
       "yayın dondu: kareler yarım geliyor, hat bu bit hızını artık taşımıyor (kod -1001); yayın kapatılıyor"},
      {-105, std::nullopt, "bağlantı koptu (kod -105); yayın kapatılıyor"},
      {-99, std::nullopt, "bağlantı koptu (kod -99); yayın kapatılıyor"},
      {110, std::nullopt, "bağlantı koptu (kod 110); yayın kapatılıyor"},
  };
  for (const auto& c : cases) {
    // Streams the code so that a failure names its row; EXPECT lets the remaining rows run.
    EXPECT_EQ(end_code_reason(c.code), c.reason) << c.code;
    EXPECT_EQ(termination_log_line(c.code), c.line) << c.code;
  }
}

}  // namespace
}  // namespace orvane::stream
