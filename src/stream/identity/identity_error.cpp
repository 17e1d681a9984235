/*
 * Joins both texts directly; each kind's text ends in ": ".
 */
#include "stream/identity/identity_error.h"

namespace orvane::stream {

std::string to_string(const IdentityError& error) {
  return std::string(error_text(error.kind)) + error.detail;
}

}  // namespace orvane::stream
