/*
 * Formats an error for logs, adding a payload only to the two kinds that have one: a send result
 * of -1 appends "(-1)" to the name.
 */
#include "stream/bindings/stream_error.hpp"

#include <base/json_quote.h>

namespace halvex::stream {

std::string to_string(const StreamError& e) {
  switch (e.kind) {
    case StreamError::Kind::EventSendError: return std::string(e.name()) + "(" + std::to_string(e.code) + ")";
    case StreamError::Kind::StringNulError:
      return std::string(e.name()) + "(" + std::to_string(e.nul_position) + ", " + base::json_quote(e.nul_text) + ")";
    default: return e.name();
  }
}

}  // namespace halvex::stream
