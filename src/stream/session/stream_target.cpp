/*
 * Picks the text a host is filed under, testing for white space against a fixed set of characters
 * rather than the locale's.
 */
#include "stream/session/stream_target.h"

#include <algorithm>

namespace orvane::stream {

namespace {
bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::string store_key(const StreamTarget& target) {
  // all_of is true for an empty range, so an empty key also falls back to the host.
  if (target.identity_key && !std::all_of(target.identity_key->begin(), target.identity_key->end(), is_blank))
    return *target.identity_key;
  return target.host;
}

}  // namespace orvane::stream
