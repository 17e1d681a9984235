// The report text rules: cutting by characters, scrubbing addresses and names, masking digit runs.
// The first byte chooses the character limit; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reporting/report_text.h"

using namespace orvane::reporting;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const size_t limit = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string cut = truncate_text(text, limit);
  if (cut.size() > 4 * limit) std::abort();  // at most four bytes a character
  const std::string head = take_chars(text, limit);
  if (take_chars(head, limit) != head) std::abort();  // already short enough
  const std::string scrubbed = scrub_report_text(text);
  (void)scrub_report_text(cut);
  const std::string masked = mask_digit_runs(scrubbed);
  for (char c : masked) {
    if (c >= '0' && c <= '9') std::abort();
  }
  if (mask_digit_runs(masked) != masked) std::abort();
  return 0;
}
