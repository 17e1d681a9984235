/*
 * Turns a pairing error into text for users or for logs; both add the cryptography error's text
 * for Crypto alone.
 */
#include "http/pair/pair_error.hpp"

namespace halvex {

std::string PairError::text() const {
  std::string out(error_text(kind));
  if (kind == Kind::Crypto) out += crypto.text();
  return out;
}

std::string to_string(const PairError& e) {
  std::string out(error_name(e.kind));
  if (e.kind == PairError::Kind::Crypto) out += "(" + e.crypto.text() + ")";
  return out;
}

}  // namespace halvex
